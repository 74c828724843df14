// The four kinds of upgrade, tabled once: how the window, the command line, the session and the
// simulated box name each kind, which start request announces it, which image files it takes and
// which start-of-transfer codes a box may answer with.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/engine_event.h"

namespace wick {

class CSerialClient1;

struct UpgradeKind {
  UpgradeMode mode;
  const char* name;        // as typed on the command line: firmware, bootloader, module, channel
  const char* title;       // in words
  const char* request;     // the start request that announces it
  uint16_t requestCode;    // its code on the wire
  const char* traceTag;    // the tag of its trace lines (three requests share one)
  const char* extension;   // its image files
  const char* fileFilter;  // the file chooser's filter, "description|pattern|"
  // The start-of-transfer codes a box may answer the announcement with, the usual one first; 0
  // marks an unused place. The box alone chooses.
  std::array<uint16_t, 2> startCodes;
  int (CSerialClient1::*send)(const uint8_t* data, int32_t count, int32_t index);

  // The start codes without the unused places.
  std::vector<uint16_t> StartCodes() const;
  uint16_t UsualStartCode() const { return startCodes[0]; }
};

// In mode order: 1 firmware, 2 boot loader and firmware, 3 module, 4 channel data.
const std::array<UpgradeKind, 4>& UpgradeKinds();
// A kind by mode; null for a mode that has none.
const UpgradeKind* KindOfMode(int32_t mode);
// A kind by name (any case) or by mode number; null when there is none.
const UpgradeKind* FindKind(std::string_view text);
// The kind whose start request carries this code; null for other codes.
const UpgradeKind* KindOfRequest(uint16_t requestCode);
// The kinds whose images have the file's extension (two for .tav); the path may have no folder.
std::vector<const UpgradeKind*> KindsForFile(std::string_view path);

}  // namespace wick
