// The program in a web page: the browser's side of the web host, and the entry point.
#include <emscripten.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "app/run_driver.h"
#include "display/console.h"
#include "pc/cp437.h"
#include "pc/program_file.h"
#include "webhost/web_host.h"

// The page's side, in web/page.js (Module.varnPage).
EM_JS(double, VarnNowMillis, (), { return performance.now(); });
// Listed in ASYNCIFY_IMPORTS: the program's stack is put aside while the browser runs.
EM_ASYNC_JS(void, VarnSleep, (double millis), { await Module.varnPage.sleep(millis); });
EM_JS(int, VarnTakeInput, (uint8_t * bytes, int max),
      { return Module.varnPage.takeInput(HEAPU8.subarray(bytes, bytes + max)); });
// The picture is a view of the program's memory, valid during the call only; the screen's
// cells, colours (0xRRGGBB) and text (rows of UTF-8 joined by line ends) are the page's to keep.
EM_JS(void, VarnShow, (const uint8_t* rgba, int width, int height, const uint8_t* cursor, const uint8_t* cells,
                       int cellBytes, const uint8_t* palette, const char* text, int textLength), {
  const colour = (at) => (HEAPU8[at] << 16) | (HEAPU8[at + 1] << 8) | HEAPU8[at + 2];
  const colours = [];
  for (let c = 0; c < 16; ++c) colours.push(colour(palette + c * 3));
  Module.varnPage.show(HEAPU8.subarray(rgba, rgba + width * height * 4), {
    column: HEAPU8[cursor], row: HEAPU8[cursor + 1], start: HEAPU8[cursor + 2], end: HEAPU8[cursor + 3],
    visible: HEAPU8[cursor + 4] !== 0, colour: colour(cursor + 5),
  }, {
    cells: HEAPU8.slice(cells, cells + cellBytes), colours,
    text: new TextDecoder().decode(HEAPU8.subarray(text, text + textLength)),
  });
});
EM_JS(int, VarnShowsPending, (), { return Module.varnPage.showsPending(); });
EM_JS(void, VarnSpeak, (const char* text, int n),
      { Module.varnPage.speak(new TextDecoder().decode(HEAPU8.subarray(text, text + n))); });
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
  void Show(const VgaPicture& picture, const ShownScreen& screen) override {
    const ShownCursor& c = screen.cursor;
    const uint8_t cursor[8] = {c.column, c.row, c.start, c.end, c.visible, c.colour.r, c.colour.g, c.colour.b};
    uint8_t palette[16 * 3];
    for (int i = 0; i < 16; ++i) {
      palette[i * 3] = screen.palette[i].r;
      palette[i * 3 + 1] = screen.palette[i].g;
      palette[i * 3 + 2] = screen.palette[i].b;
    }
    text.clear();
    for (int i = 0; i < kColumns * kRows; ++i) {
      if (i > 0 && i % kColumns == 0) text.push_back('\n');
      AppendCp437Glyph(text, screen.cells[i * 2]);
    }
    VarnShow(picture.rgba, kPictureWidth, kPictureHeight, cursor, screen.cells, kScreenBytes, palette,
             text.data(), static_cast<int>(text.size()));
  }
  int ShowsPending() override { return VarnShowsPending(); }
  void Speak(std::string_view words) override { VarnSpeak(words.data(), static_cast<int>(words.size())); }
  std::string text;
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
