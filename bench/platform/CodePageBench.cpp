// The cost of one code-page conversion of a short text (a port name, a 16-character text), each
// way: the layer's WideCharToMultiByte and MultiByteToWideChar (single-byte pages by their
// tables, UTF-8 computed, 932 through iconv) against glibc's iconv on a descriptor held open,
// reset before each conversion: the least a conversion through iconv costs per call.

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "serial/platform/detail/CodePages.h"

namespace {

using namespace serial::platform;

// Pairs a code page number the layer takes with the name iconv_open knows for the same page.
struct Page {
  UINT number;
  const char* iconvName;
};

constexpr Page kPages[] = {{1252, "WINDOWS-1252"}, {CP_UTF8, "UTF-8"}, {932, "CP932"}};

struct Text {
  const char* name;
  std::u16string_view text;
};

// The benchmark's second argument indexes these texts, and its first argument indexes kPages.
constexpr Text kTexts[] = {{"port name", u"/dev/ttyUSB0"}, {"16 characters", u"Tekst Testowy!\r\n"}};

// The argument lists in ArgsProduct keep both indices within their arrays.
const Page& PageOf(const benchmark::State& state) { return kPages[state.range(0)]; }
std::u16string_view TextOf(const benchmark::State& state) { return kTexts[state.range(1)].text; }

void Label(benchmark::State& state) {
  state.SetLabel(std::to_string(PageOf(state).number) + ", " + kTexts[state.range(1)].name);
}

// Encodes the text once with the layer's converter, outside any timing, to give the decode
// benchmarks their input; a result of zero yields an empty string.
std::string Encoded(const benchmark::State& state) {
  const std::u16string_view text = TextOf(state);
  char bytes[64];
  const int size = WideCharToMultiByte(PageOf(state).number, 0, text.data(), static_cast<int>(text.size()), bytes,
                                       sizeof bytes, nullptr, nullptr);
  return std::string(bytes, static_cast<std::size_t>(size));
}

// Converts input whole on a held descriptor; false when iconv fails.
bool IconvConvert(iconv_t cd, std::string_view input, char* output, std::size_t size) {
  // The all-null call resets the descriptor's conversion state, so every conversion starts fresh.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char* out = output;
  // iconv lowers size as it writes, and it returns (size_t)-1 on any failure.
  return iconv(cd, &in, &inLeft, &out, &size) != static_cast<std::size_t>(-1);
}

void RunIconv(benchmark::State& state, const char* to, const char* from, std::string_view input) {
  const iconv_t cd = iconv_open(to, from);
  // iconv_open signals an unknown pair of encodings with (iconv_t)-1.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv has no converter for this page");
    return;
  }
  char output[128];
  for (auto _ : state) {
    if (!IconvConvert(cd, input, output, sizeof output)) state.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(output);
  }
  iconv_close(cd);
  // The label is set after timing, from the same two arguments.
  Label(state);
}

void BM_Encode(benchmark::State& state) {
  const std::u16string_view text = TextOf(state);
  const UINT page = PageOf(state).number;
  char bytes[64];
  for (auto _ : state) {
    const int size =
        WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), bytes, sizeof bytes, nullptr, nullptr);
    if (size == 0) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(bytes);
  }
  Label(state);
}

void BM_IconvEncode(benchmark::State& state) {
  const std::u16string_view text = TextOf(state);
  // The char16_t text is handed over as raw bytes, two per character, and named UTF-16LE to iconv.
  RunIconv(state, PageOf(state).iconvName, "UTF-16LE",
           {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)});
}

void BM_Decode(benchmark::State& state) {
  const std::string bytes = Encoded(state);
  const UINT page = PageOf(state).number;
  char16_t text[64];
  for (auto _ : state) {
    // 64 is the output capacity counted in char16_t units, not bytes.
    if (MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), text, 64) == 0) {
      state.SkipWithError("conversion failed");
    }
    benchmark::DoNotOptimize(text);
  }
  Label(state);
}

void BM_IconvDecode(benchmark::State& state) { RunIconv(state, "UTF-16LE", PageOf(state).iconvName, Encoded(state)); }

// Every page is run with every text, which gives six runs for each benchmark.
BENCHMARK(BM_Encode)->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK(BM_IconvEncode)->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK(BM_Decode)->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK(BM_IconvDecode)->ArgsProduct({{0, 1, 2}, {0, 1}});

}  // namespace
