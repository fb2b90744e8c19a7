// What the one redaction point and the line escaper cost each log line (Google Benchmark):
//
//   lines_bench    runs every case; --benchmark_filter=Redact picks some
//
// Lines of a real run: a request payload, an error with a path full of backslashes, a server reply
// with letters of other scripts; redacted with no secret registered (start-up), with the key
// registered, and with a key holding '%' and '\' as well, which gives the matcher the most spellings
// to try.
#include <benchmark/benchmark.h>

#include <string>

#include "utils/key_mask.h"
#include "utils/text.h"

namespace {

using vantor::utils::EscapeForLine;
using vantor::utils::Redact;
using vantor::utils::RegisterSecret;

const std::string kRequestLine =
    R"(Request payload: {"agentType":"NETWORK_SCANNER","iKey":"BENC********","prevCid":null,"prevIid":0,)"
    R"("totalMemory":16384})";
const std::string kPathLine =
    R"(Failed to extract resources: failed to unzip CPE: open C:\Program Files\Vantor\cpe\Agent\lib\jre\lib\)"
    R"(modules: Access is denied.)";
const std::string kReplyLine =
    "map[allowInstallation:true customerName:Acme Gesellschaft f\u00fcr Sicherheit \u682a\u5f0f\u4f1a\u793e "
    "message: validIKey:true]";

void BM_EscapeForLine(benchmark::State& state, const std::string* line) {
  for (auto _ : state) benchmark::DoNotOptimize(EscapeForLine(*line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line->size()));
}

// Secrets stay registered for the process, and benchmarks run in the order they are registered
// below: first with no secret, then with the key, then with the key holding '%' and '\' as well.
enum class Secrets { None, Key, KeyWithEscapes };

void BM_Redact(benchmark::State& state, Secrets secrets, const std::string* line) {
  if (secrets != Secrets::None) RegisterSecret("BENCHKEY-0123456789abcdef");
  if (secrets == Secrets::KeyWithEscapes) RegisterSecret("100%\\sure-%41-key");
  for (auto _ : state) benchmark::DoNotOptimize(Redact(*line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line->size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_EscapeForLine, request, &kRequestLine);
BENCHMARK_CAPTURE(BM_EscapeForLine, path, &kPathLine);
BENCHMARK_CAPTURE(BM_EscapeForLine, non_ascii_reply, &kReplyLine);
BENCHMARK_CAPTURE(BM_Redact, no_secret_request, Secrets::None, &kRequestLine);
BENCHMARK_CAPTURE(BM_Redact, no_secret_path, Secrets::None, &kPathLine);
BENCHMARK_CAPTURE(BM_Redact, key_request, Secrets::Key, &kRequestLine);
BENCHMARK_CAPTURE(BM_Redact, key_path, Secrets::Key, &kPathLine);
BENCHMARK_CAPTURE(BM_Redact, key_non_ascii_reply, Secrets::Key, &kReplyLine);
BENCHMARK_CAPTURE(BM_Redact, key_with_escapes_request, Secrets::KeyWithEscapes, &kRequestLine);
BENCHMARK_CAPTURE(BM_Redact, key_with_escapes_path, Secrets::KeyWithEscapes, &kPathLine);

BENCHMARK_MAIN();
