// One small blocking GET and one POST to a loopback backend through the program's request
// method, against a bare libcurl loop sending the same requests in the same run.
#include "backend/HttpQueryMethod.h"
#include "support/FakeBackend.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using ostrel::test::FakeBackend;
using ostrel::test::Reply;

// Both routes answer with this one small JSON result, so the GET and POST runs differ only in how
// the request is sent.
constexpr const char* kReply = R"({"SymbCode":"OK","OutParams":[{"paramName":"N","type":"NUMBER","value":1}]})";

// The backend and its routes live in function-local statics: the server starts on the first call
// and the lambda registers the routes exactly once. Every benchmark then shares one server whose
// connection count keeps growing, hence the snapshots taken before each loop.
FakeBackend& backend() {
  static FakeBackend b;
  static const bool routed = [] {
    b.on("GET", "/data/*", Reply::json(kReply));
    b.on("POST", "/query/run", Reply::json(kReply));
    return true;
  }();
  (void)routed;
  return b;
}

// libcurl write callback: returning size * n tells libcurl every byte was taken; any other value
// would end the transfer with a write error.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// New connections per request over the whole loop. For example, 1000 iterations that open 1000
// connections give 1.0, while one kept connection gives 0.001.
void reportConnections(benchmark::State& state, std::size_t before) {
  state.counters["connections/request"] =
      static_cast<double>(backend().connectionCount() - before) / static_cast<double>(state.iterations());
}

void BM_QuerySync2(benchmark::State& state) {
  ostrel::TSysHttpQueryMethod http;
  const std::string url = backend().address() + "/data/tok/MAIN";
  const auto before = backend().connectionCount();
  for (auto _ : state) http.QuerySync2({}, url);
  reportConnections(state, before);
}

void BM_CurlGet(benchmark::State& state) {
  // One handle serves every iteration, so libcurl may reuse its connection; connections/request
  // shows whether it did.
  CURL* curl = curl_easy_init();
  const std::string url = "http://" + backend().address() + "/data/tok/MAIN";
  curl_slist* headers = nullptr;
  for (const char* h : {"User-Agent: bench/1", "Accept: */*", "Content-Type: application/json"})
    headers = curl_slist_append(headers, h);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // An empty string makes libcurl offer every encoding it supports and decode the reply.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  const auto before = backend().connectionCount();
  for (auto _ : state)
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("GET failed");
  reportConnections(state, before);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

void BM_QuerySync(benchmark::State& state) {
  ostrel::TSysHttpQueryMethod http;
  const std::string url = backend().address() + "/query/run";
  const boost::json::object body{{"token", "t"}, {"query_name", "CRM_REPORT_GET_PATTERN"}, {"params", {{"ID", "17"}}}};
  const auto before = backend().connectionCount();
  for (auto _ : state) http.QuerySync(body, url);
  reportConnections(state, before);
}

void BM_CurlPost(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  const std::string url = "http://" + backend().address() + "/query/run";
  const std::string body = R"({"token":"t","query_name":"CRM_REPORT_GET_PATTERN","params":{"ID":"17"}})";
  curl_slist* headers = nullptr;
  for (const char* h : {"User-Agent: Mozilla/4.0 bench/1", "Accept: */*", "Content-Type: application/json"})
    headers = curl_slist_append(headers, h);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The POST baseline forces HTTP/1.0, unlike the GET baseline.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  // libcurl keeps this pointer rather than a copy, so body must outlive every perform below.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  const auto before = backend().connectionCount();
  for (auto _ : state)
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("POST failed");
  reportConnections(state, before);
  // Freed only after the last perform, since the handle still points at this list until then.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

BENCHMARK(BM_CurlGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuerySync2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurlPost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuerySync)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The request method logs; keep its files out of the user's own folder.
  const auto data = std::filesystem::temp_directory_path() / "ostrel-bench-data";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  // Must come before any curl_easy_init in the baselines.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  // Pairs each request-method benchmark with the libcurl baseline that sends the same request.
  RatioReporter reporter({{"BM_QuerySync2", "BM_CurlGet"}, {"BM_QuerySync", "BM_CurlPost"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing, so the exit code stays 0.
  std::filesystem::remove_all(data, ec);
  return 0;
}
