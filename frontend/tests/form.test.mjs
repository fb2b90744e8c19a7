// The form: when INSTALL can be pressed, the info line, what a submit sends and shows.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { calls, fillForm, fire, shownParts, useBrowser } from './harness.mjs';

const { open } = useBrowser();

const INFO = 'also includes DLP and Wellkept Scans';

test('INSTALL cannot be pressed until both a key and an agent type are given', async (t) => {
  const cases = [
    { name: 'nothing given', key: '', feature: null, pressable: false },
    { name: 'key only', key: 'test-key-0001', feature: null, pressable: false },
    { name: 'agent type only', key: '', feature: 'REMOTE_SCANNER', pressable: false },
    { name: 'key and agent type', key: 'test-key-0001', feature: 'REMOTE_SCANNER', pressable: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { page, close } = await open();
      t.after(close);
      if (c.key) await page.fill('#i_key', c.key);
      if (c.feature) await page.selectOption('#feature', c.feature);
      const look = await page.$eval('#send-button', (b) => ({
        opacity: getComputedStyle(b).opacity,
        pointerEvents: getComputedStyle(b).pointerEvents,
      }));
      assert.deepEqual(look, c.pressable ? { opacity: '1', pointerEvents: 'auto' } : { opacity: '0.5', pointerEvents: 'none' });

      // A real click where the button is, then Enter in the key field.
      const box = await page.locator('#send-button').boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      const afterClick = await calls(page);
      assert.equal(afterClick.length, c.pressable ? 1 : 0);
      if (!c.pressable) {
        await page.press('#i_key', 'Enter');
        assert.deepEqual(await calls(page), []);
        assert.deepEqual(await shownParts(page), ['#logo', '#welcome-message', '#form', 'footer']);
      }
    });
  }
});

test('once an agent type is chosen the empty choice cannot be chosen again', async (t) => {
  const { page, close } = await open();
  t.after(close);
  await page.selectOption('#feature', 'NETWORK_SCANNER');
  await page.focus('#feature');
  for (const key of ['ArrowUp', 'Home', 'PageUp']) await page.keyboard.press(key);
  assert.equal(await page.inputValue('#feature'), 'NETWORK_SCANNER');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.inputValue('#feature'), 'GENERIC_AGENT');
  await assert.rejects(page.selectOption('#feature', '', { timeout: 500 }));
  assert.equal(await page.inputValue('#feature'), 'GENERIC_AGENT');
});

test('the info line follows the chosen agent type', async (t) => {
  const { page, close } = await open();
  t.after(close);
  assert.equal(await page.textContent('#info'), '');
  const cases = [
    ['REMOTE_SCANNER', INFO],
    ['GENERIC_AGENT', ''],
    ['NETWORK_SCANNER', INFO],
    ['GENERIC_AGENT', ''],
    ['REMOTE_SCANNER', INFO],
  ];
  for (const [feature, info] of cases) {
    await page.selectOption('#feature', feature);
    assert.equal(await page.textContent('#info'), info, `after choosing ${feature}`);
  }
});

test('submit sends the key as typed with the agent type and shows the Validating screen', async (t) => {
  const cases = [
    { name: 'INSTALL pressed', key: '  key with blanks  ', feature: 'GENERIC_AGENT', submit: (page) => page.click('#send-button') },
    { name: 'Enter in the key field', key: 'k', feature: 'REMOTE_SCANNER', submit: (page) => page.press('#i_key', 'Enter') },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { page, close } = await open();
      t.after(close);
      const url = page.url();
      await fillForm(page, c.key, c.feature);
      await c.submit(page);
      assert.deepEqual(await calls(page), [{ name: 'Install', args: [c.key, c.feature] }]);
      assert.equal(page.url(), url, 'the browser submitted the form');
      assert.deepEqual(await shownParts(page), ['#logo', '#welcome-message', '#progress-bar', '#progress-message', 'footer']);
      assert.equal(await page.$$eval('#progress-message .dot-flashing', (dots) => dots.length), 1);
    });
  }
});

test('an error with a text shows the form again, filled in; typing or choosing empties the error', async (t) => {
  const { page, close } = await open();
  t.after(close);
  await fillForm(page, 'test-key-0001', 'REMOTE_SCANNER');
  await page.click('#send-button');

  await fire(page, 'showError', 'Invalid installation key');
  assert.deepEqual(await shownParts(page), ['#logo', '#welcome-message', '#form', 'footer']);
  assert.equal(await page.innerHTML('#error'), '<br>Invalid installation key');
  assert.equal(await page.$eval('#error', (e) => getComputedStyle(e).color), 'rgb(255, 0, 0)');
  assert.equal(await page.inputValue('#i_key'), 'test-key-0001');
  assert.equal(await page.inputValue('#feature'), 'REMOTE_SCANNER');

  await page.focus('#i_key');
  await page.keyboard.press('End');
  await page.keyboard.type('2');
  assert.equal(await page.innerHTML('#error'), '');

  await fire(page, 'showError', 'Invalid installation key');
  await page.selectOption('#feature', 'GENERIC_AGENT');
  assert.equal(await page.innerHTML('#error'), '');

  // The corrected form goes out again with what is in it now.
  await page.click('#send-button');
  assert.deepEqual((await calls(page)).map((c) => c.args), [
    ['test-key-0001', 'REMOTE_SCANNER'],
    ['test-key-00012', 'GENERIC_AGENT'],
  ]);
});
