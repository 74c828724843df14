/*
 * Looks up one fixed table of the four upgrade kinds by mode, by typed name or mode number, by
 * start-request code, or by image file extension. UpgradeKinds builds the table once as a
 * function-local static, so every returned pointer stays valid for the program's life. Each lookup
 * scans the table in order and returns the first match, or null (an empty list for files).
 */
#include "protocol/upgrade_kinds.h"

#include <algorithm>
#include <cctype>

#include "protocol/serial_client1.h"

namespace wick {

namespace {

// Lowers each byte on its own; the cast to unsigned char keeps std::tolower defined for bytes
// above 127.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::vector<uint16_t> UpgradeKind::StartCodes() const {
  std::vector<uint16_t> out;
  // Drops the 0 placeholders, so a kind with one unused place yields a single code, in table
  // order.
  for (uint16_t code : startCodes) {
    if (code != 0) {
      out.push_back(code);
    }
  }
  return out;
}

const std::array<UpgradeKind, 4>& UpgradeKinds() {
  // A .tav image serves both head-and-trailer codes: the box may ask for the whole image (0x1005)
  // when a firmware upgrade was announced, and the other way round.
  static const std::array<UpgradeKind, 4> kinds = {{
      {kModeFirmware,
       "firmware",
       "firmware",
       "ReqUpgradeF",
       CODE_UPGRADE_F,
       "ReqUpgradeF",
       ".tav",
       "upgrade File (*.tav)|*.tav|",
       {CODE_START_FIRMWARE, CODE_START_WHOLE},
       &CSerialClient1::ReqUpgradeF},
      {kModeBootAndFirmware,
       "bootloader",
       "boot loader and firmware",
       "ReqUpgradeB",
       CODE_UPGRADE_B,
       "ReqUpgradeB",
       ".tav",
       "upgrade File (*.tav)|*.tav|",
       {CODE_START_WHOLE, CODE_START_FIRMWARE},
       &CSerialClient1::ReqUpgradeB},
      // The module and channel-data requests carry the firmware tag: only their code tells them
      // apart in a trace line.
      {kModeModule,
       "module",
       "module",
       "ReqUpgradeM",
       CODE_UPGRADE_M,
       "ReqUpgradeF",
       ".exx",
       "user data File (*.exx)|*.exx|",
       {CODE_START_MODULE, 0},
       &CSerialClient1::ReqUpgradeM},
      {kModeChannel,
       "channel",
       "channel data",
       "ReqUpgradeC",
       CODE_UPGRADE_C,
       "ReqUpgradeF",
       ".tvu",
       "user data File (*.tvu)|*.tvu|",
       {CODE_START_CHANNEL, 0},
       &CSerialClient1::ReqUpgradeC},
  }};
  return kinds;
}

const UpgradeKind* KindOfMode(int32_t mode) {
  for (const UpgradeKind& k : UpgradeKinds()) {
    if (k.mode == mode) {
      return &k;
    }
  }
  return nullptr;
}

const UpgradeKind* FindKind(std::string_view text) {
  const std::string lower = Lower(text);
  for (const UpgradeKind& k : UpgradeKinds()) {
    // The text is lowered before comparing, and the table names are lowercase, so "Module" or "3"
    // both find the module kind.
    if (lower == k.name || lower == std::to_string(k.mode)) {
      return &k;
    }
  }
  return nullptr;
}

const UpgradeKind* KindOfRequest(uint16_t requestCode) {
  for (const UpgradeKind& k : UpgradeKinds()) {
    if (k.requestCode == requestCode) {
      return &k;
    }
  }
  return nullptr;
}

std::vector<const UpgradeKind*> KindsForFile(std::string_view path) {
  // Only '/' separates folders, so for "a.b/img" no dot follows the slash and the extension is
  // empty.
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // The extension keeps its dot and is lowered, so "FW.TAV" gives ".tav" and matches both .tav
  // kinds; a name without a dot matches none.
  const std::string ext = dot == std::string_view::npos ? "" : Lower(name.substr(dot));
  std::vector<const UpgradeKind*> out;
  for (const UpgradeKind& k : UpgradeKinds()) {
    if (ext == k.extension) {
      out.push_back(&k);
    }
  }
  return out;
}

}  // namespace wick
