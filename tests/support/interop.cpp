/*
 * Builds shell command lines for the outside picture tools and reads and writes the PPM files used
 * to compare their results. The tool paths are looked up once, on first use, and shared by the
 * conversions and by the missing-tool texts. A conversion quotes its file names and hands the line
 * to `run`, which turns a non-zero status into a test failure. Check that the tools exist first: a
 * missing one has an empty path here.
 */
#include "support/interop.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <sstream>

#include "support/process.h"

namespace vx::test {

namespace {

// The first of the names that is an executable file in a folder of the search path.
std::string findOnPath(std::initializer_list<const char*> names) {
  const char* path = std::getenv("PATH");
  // Names outrank folders: with the path /a:/b, the first name in /b wins over the second name in
  // /a.
  for (const char* name : names) {
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
      // A shell reads an empty entry as the current folder; here it is passed over.
      if (folder.empty()) continue;
      const std::filesystem::path candidate = std::filesystem::path(folder) / name;
      // X_OK also holds for a folder that may be entered, so the regular-file test is needed as
      // well.
      if (access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate))
        return candidate.string();
    }
  }
  return {};
}

struct Tools {
  // ImageMagick 6 by its own names first: a different program called `convert` may come earlier
  // on the search path.
  std::string convert = findOnPath({"convert-im6.q16", "convert-im6", "magick", "convert"});
  std::string ppmtopcx = findOnPath({"ppmtopcx"});
  std::string pcxtoppm = findOnPath({"pcxtoppm"});
  std::string pnmremap = findOnPath({"pnmremap"});
  std::string ffmpeg = findOnPath({"ffmpeg"});
};

// The search runs at the first call; a later change of PATH has no effect on the result.
const Tools& tools() {
  static const Tools found;
  return found;
}

// Inside single quotes the shell treats all but the quote itself as plain text. A quote therefore
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::filesystem::path& path) {
  std::string text = "'";
  for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// The added redirection covers just the last command of a pipeline, so callers silence the earlier
// ones themselves. ASSERT_EQ returns from this function alone; the caller's next statement still
// runs.
void run(const std::string& command) {
  const int status = std::system((command + " 2>/dev/null").c_str());
  ASSERT_EQ(status, 0) << command;
}

}  // namespace

const char* toolName(ImageTool tool) { return tool == ImageTool::ImageMagick ? "ImageMagick" : "netpbm"; }

std::string missingImageTools() {
  std::string commands;
  std::string packages;
  if (tools().convert.empty()) {
    commands += " convert";
    packages += " imagemagick";
  }
  // Three commands share one package, so it is named once: with pcxtoppm and pnmremap missing,
  // both are listed but netpbm appears a single time.
  if (tools().ppmtopcx.empty() || tools().pcxtoppm.empty() || tools().pnmremap.empty()) {
    commands += tools().ppmtopcx.empty() ? " ppmtopcx" : "";
    commands += tools().pcxtoppm.empty() ? " pcxtoppm" : "";
    commands += tools().pnmremap.empty() ? " pnmremap" : "";
    packages += " netpbm";
  }
  if (commands.empty()) return {};
  return "not found on the search path:" + commands + " (install the packages" + packages + ")";
}

std::string missingAnimDecoder() {
  if (!tools().ffmpeg.empty()) return {};
  return "not found on the search path: ffmpeg (install the package ffmpeg)";
}

void ppmFramesFromAnim(const std::filesystem::path& anim, const std::filesystem::path& folder,
                       const std::string& stem) {
  // The %04d reaches ffmpeg unchanged through the quotes and is filled in there, so a percent sign
  // in `stem` would be read as part of the pattern too.
  run(tools().ffmpeg + " -nostdin -v error -i " + shellQuoted(anim) + " -f image2 -c:v ppm " +
      shellQuoted(folder / (stem + "%04d.ppm")));
}

bool imageToolsRequired() {
  const char* required = std::getenv("VX_INTEROP_REQUIRED");
  // Just the exact text 1 counts; 0, true or an empty value leave missing tools as a skip.
  return required != nullptr && std::string(required) == "1";
}

RgbImage readPpm(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> file = readFile(path);
  std::size_t at = 0;
  // A comment is skipped up to its newline, which the next round then takes as white space.
  auto skipSpace = [&] {
    while (at < file.size() && (std::isspace(file[at]) != 0 || file[at] == '#')) {
      if (file[at] == '#')
        while (at < file.size() && file[at] != '\n') ++at;
      else
        ++at;
    }
  };
  // Gives 0 when no digit follows. The bound stops a value at six digits, before int can overflow:
  // 1234567 is read as 123456, and the 7 is left for the next number.
  auto number = [&] {
    skipSpace();
    int value = 0;
    while (at < file.size() && std::isdigit(file[at]) != 0 && value < 100000) value = value * 10 + (file[at++] - '0');
    return value;
  };
  if (file.size() < 2 || file[0] != 'P' || file[1] != '6') return {};
  at = 2;
  const int width = number();
  const int height = number();
  const int maximum = number();
  // Skipping more than one byte would lose pixels, since a colour value may equal a white-space
  // character.
  ++at;  // the one white-space byte before the pixels
  const std::size_t size = 3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // The position is compared first because the unsigned subtraction would wrap if `at` lay past
  // the end. A 320 x 200 picture needs 192000 bytes here; bytes beyond them are ignored.
  if (maximum != 255 || at > file.size() || file.size() - at < size) return {};
  RgbImage image(width, height);
  std::copy(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + size),
            image.rgb.begin());
  return image;
}

void writePpm(const std::filesystem::path& path, const RgbImage& image) {
  const std::string head = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), image.rgb.begin(), image.rgb.end());
  writeFile(path, bytes);
}

// The pcx: prefix sets ImageMagick's output format whatever the file's extension is.
void pcxFromPpm(ImageTool tool, const std::filesystem::path& ppm, const std::filesystem::path& pcx) {
  if (tool == ImageTool::ImageMagick)
    run(tools().convert + " " + shellQuoted(ppm) + " -type Palette -colors 256 " + shellQuoted("pcx:" + pcx.string()));
  else
    run(tools().ppmtopcx + " -8bit " + shellQuoted(ppm) + " > " + shellQuoted(pcx));
}

void ppmFromPcx(ImageTool tool, const std::filesystem::path& pcx, const std::filesystem::path& ppm) {
  if (tool == ImageTool::ImageMagick)
    run(tools().convert + " " + shellQuoted("pcx:" + pcx.string()) + " " + shellQuoted("ppm:" + ppm.string()));
  else
    run(tools().pcxtoppm + " " + shellQuoted(pcx) + " > " + shellQuoted(ppm));
}

// The tools write to a file beside `out` first, so that `out` may be `in` (ImageMagick reads the
// whole picture before it writes).
void resavePcx(ImageTool tool, const std::filesystem::path& in, const std::filesystem::path& out) {
  // The shell empties the target of > before the tools start, so writing straight to `out` would
  // destroy the input when both are the same file.
  const std::filesystem::path made = out.string() + ".made";
  if (tool == ImageTool::ImageMagick)
    run(tools().convert + " " + shellQuoted("pcx:" + in.string()) + " -colors 256 " +
        shellQuoted("pcx:" + made.string()));
  else
    run(tools().pcxtoppm + " " + shellQuoted(in) + " 2>/dev/null | " + tools().ppmtopcx + " -8bit > " +
        shellQuoted(made));
  std::filesystem::rename(made, out);
}

void remapPcx(ImageTool tool, const std::filesystem::path& in, const std::filesystem::path& reference,
              const std::filesystem::path& out) {
  if (tool == ImageTool::ImageMagick) {
    // In place, as the join's note gives the command.
    run(tools().convert + " " + shellQuoted(in) + " +dither -remap " + shellQuoted(reference) + " " + shellQuoted(out));
    return;
  }
  // pnmremap takes its colours from a picture file, so the reference is decoded into a temporary
  // PPM first; it is removed once the pipeline has ended.
  const std::filesystem::path map = out.string() + ".map.ppm";
  const std::filesystem::path made = out.string() + ".made";
  run(tools().pcxtoppm + " " + shellQuoted(reference) + " > " + shellQuoted(map));
  run(tools().pcxtoppm + " " + shellQuoted(in) + " 2>/dev/null | " + tools().pnmremap +
      " -mapfile=" + shellQuoted(map) + " 2>/dev/null | " + tools().ppmtopcx + " -8bit > " + shellQuoted(made));
  std::filesystem::remove(map);
  std::filesystem::rename(made, out);
}

}  // namespace vx::test
