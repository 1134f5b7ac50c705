// bench-deps: mrv_Reporting mrv_XmlJson mrv_Base
// The JSON reader and writer and the list export writers on a device list:
// bytes per second of reading, writing and exporting.
#include "Reporting/Reporting.CSV.h"
#include "Reporting/Reporting.JSON.h"
#include "Reporting/Reporting.TXT.h"
#include "Reporting/Reporting.XML.h"
#include "XmlJson/XmlJson.Json.h"

#include <benchmark/benchmark.h>

namespace {

// Builds the input text for both JSON benchmarks. Each field derives from the index alone, so a
// given count yields the same text on every run.
std::string DeviceJson(int devices)
{
  TJsonDocument d;
  TJsonNode* arr = d.NewRoot(jkArray);
  for (int i = 0; i < devices; ++i) {
    TJsonNode* o = arr->AddObject();
    o->AddString("mac", "00:11:22:33:44:" + std::to_string(i % 100));
    o->AddString("ip", "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
    // The quotes and the two-byte UTF-8 letters make the writer and the reader handle escapes and
    // non-ASCII text in every record.
    o->AddString("name", "device \"" + std::to_string(i) + "\" \xC3\xA9t\xC3\xA9");
    o->AddNew(jkNumber, "rtt", true)->SetValue(std::to_string(i % 977) + ".25");
    o->AddNew(jkBoolean, "known", true)->SetValue(i % 3 ? "true" : "false");
  }
  return d.ToJson(true);
}

void JsonRead(benchmark::State& state)
{
  const std::string text = DeviceJson(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new document each pass, so its construction and destruction are part of the measured time;
    // the text is built once, before timing starts.
    TJsonDocument d;
    d.LoadFromUtf8(text);
    benchmark::DoNotOptimize(d.Root());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(JsonRead)->Arg(100)->Arg(10000);

void JsonWrite(benchmark::State& state)
{
  TJsonDocument d;
  d.LoadFromUtf8(DeviceJson(static_cast<int>(state.range(0))));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string s = d.ToJson(false);
    // Throughput counts the bytes this call produces, not those of the text loaded above, which
    // was written with the other ToJson argument.
    bytes = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(JsonWrite)->Arg(100)->Arg(10000);

// W is constructed on a stream pointer and must offer the table, record and value calls used
// below.
template <typename W> void Export(benchmark::State& state)
{
  const int rows = static_cast<int>(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    TMemoryStream ms;
    {
      // The inner scope destroys the writer before the stream's size is read, so anything written
      // on destruction is counted.
      W w(&ms);
      w.BeginTable("export", "Devices");
      w.WriteHeader({"IP Address", "MAC Address", "Name", "RTT"});
      for (int i = 0; i < rows; ++i) {
        // Each record writes four values in the order of the header's columns.
        w.BeginRecord();
        w.WriteValue("10.0.0." + std::to_string(i % 256));
        w.WriteValue("00:11:22:33:44:55");
        w.WriteValue("printer \"" + std::to_string(i) + "\"");
        w.WriteIntValue(i % 977);
        w.EndRecord();
      }
      w.EndTable();
    }
    bytes = ms.Bytes().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK_TEMPLATE(Export, TCSVReportWriter)->Arg(10000);
BENCHMARK_TEMPLATE(Export, TTextReportWriter)->Arg(10000);
BENCHMARK_TEMPLATE(Export, TXMLReportWriter)->Arg(10000);
BENCHMARK_TEMPLATE(Export, TJSONReportWriter)->Arg(10000);

} // namespace
