// The program in a web page: the browser's side of the web host, and the entry point.
#include <emscripten.h>

#include <cstdint>
#include <string_view>

#include "app/run_driver.h"
#include "display/console.h"
#include "pc/program_file.h"
#include "webhost/web_host.h"

// The page's side, in web/page.js (Module.varnPage).
EM_JS(double, VarnNowMillis, (), { return performance.now(); });
// Listed in ASYNCIFY_IMPORTS: the program's stack is put aside while the browser runs.
EM_ASYNC_JS(void, VarnSleep, (double millis), { await Module.varnPage.sleep(millis); });
EM_JS(int, VarnTakeInput, (uint8_t * bytes, int max),
      { return Module.varnPage.takeInput(HEAPU8.subarray(bytes, bytes + max)); });
EM_JS(void, VarnWrite, (const char* bytes, int n),
      { Module.varnPage.write(HEAPU8.slice(bytes, bytes + n)); });
EM_JS(int, VarnWritesPending, (), { return Module.varnPage.writesPending(); });
EM_JS(void, VarnEnded, (int code), { Module.varnPage.ended(Module, code); });

namespace {

struct BrowserPage final : WebPage {
  uint64_t NowMicros() override { return static_cast<uint64_t>(VarnNowMillis() * 1000.0); }
  void Sleep(uint64_t micros) override {
    VarnSleep(micros == UINT64_MAX ? -1.0 : static_cast<double>(micros) / 1000.0);
  }
  std::size_t ReadInput(uint8_t* bytes, std::size_t max) override {
    return static_cast<std::size_t>(VarnTakeInput(bytes, static_cast<int>(max)));
  }
  void Write(std::string_view bytes) override {
    VarnWrite(bytes.data(), static_cast<int>(bytes.size()));
  }
  int WritesPending() override { return VarnWritesPending(); }
  // The run stays put aside for good; the page starts a new one in a new instance.
  [[noreturn]] void End(int code) override {
    VarnEnded(code);
    for (;;) VarnSleep(-1.0);
  }
};

}  // namespace

// argv[0] is where the page put the packed program file (Module.thisProgram).
int main(int, char** argv) {
  static BrowserPage page;
  static auto host = MakeWebHost(page);
  RecordStartPath(argv[0]);
  StartConsole(host.get());
  RunProgram();
}
