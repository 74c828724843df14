#include "cli/info.h"

#include <cstdio>
#include <vector>

#include "cli/flash.h"
#include "protocol/image_plan.h"
#include "protocol/image_prep.h"
#include "protocol/upgrade_kinds.h"
#include "util/format.h"

namespace wick::cli {

int RunInfo(const std::string& image, const UpgradeKind* only) {
  // Every kind's check from one read of the file, in one buffer: info costs the image's size in
  // memory, as flash does, whatever the number of kinds.
  std::vector<const UpgradeKind*> kinds;
  for (const UpgradeKind& k : UpgradeKinds()) {
    if (only == nullptr || &k == only) {
      kinds.push_back(&k);
    }
  }
  std::string error;
  TrailerFacts trailer;
  const std::vector<ImageCheck> checks = CheckImageForKinds(image, kinds, error, &trailer);
  if (checks.empty()) {
    std::fprintf(stderr, "cannot use the image %s\n", error.c_str());
    return ExitCodeOf(RunEnding::kImage);
  }
  const ImageCheck& any = checks.front();
  std::printf("file:     %s\n", image.c_str());
  std::printf("size:     %lld bytes\n", static_cast<long long>(any.size));
  std::string guess;
  const std::vector<const UpgradeKind*> guessed = KindsForFile(image);
  for (const UpgradeKind* k : guessed) {
    guess += (guess.empty() ? "" : " or ") + std::string(k->name);
  }
  std::printf("kind:     %s\n", guess.empty() ? "unknown (no .tav, .exx or .tvu extension)"
                                              : (guess + " (from the extension)").c_str());
  // The trailer matters to the kinds whose start codes read a head-and-trailer image.
  const UpgradeKind* shown = only != nullptr ? only : guessed.empty() ? nullptr : guessed[0];
  if (shown != nullptr && !HasHeadAndTrailer(shown->UsualStartCode())) {
    // Raw images carry no trailer.
  } else if (!trailer.present) {
    std::printf("trailer:  none (shorter than 4 bytes)\n");
  } else if (trailer.stored == trailer.computed) {
    std::printf("trailer:  ok, CRC-32 %s\n", FormatCrc(trailer.stored).c_str());
  } else {
    std::printf("trailer:  MISMATCH, stored %s, computed %s\n", FormatCrc(trailer.stored).c_str(),
                FormatCrc(trailer.computed).c_str());
  }
  // Per kind, the same check flash makes before it announces, then each start code the box may
  // ask for.
  int result = 0;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const ImageCheck& check = checks[i];
    if (!check.ok) {
      std::printf("%-10s refused: %s\n", kinds[i]->name, check.refusal.c_str());
      if (only != nullptr) {
        result = ExitCodeOf(RunEnding::kImage);
      }
      continue;
    }
    for (const TransferPlan& plan : check.plans) {
      std::printf("%-10s %s\n", kinds[i]->name, PlanLine(plan).c_str());
    }
  }
  return result;
}

CLI::App* InfoCommand::Register(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "info",
      "Check and describe an image: size, kind, trailer CRC, blocks, blank blocks and "
      "how long each kind of transfer takes.");
  cmd->add_option("IMAGE", image_, "The image file")->required();
  cmd->add_option("-k,--kind", kind_,
                  "Only this kind (firmware, bootloader, module, "
                  "channel, or 1 to 4); an image it refuses fails with exit 3");
  cmd->footer(
      "Exit codes:\n"
      "  0    the image was read (with -k: and that kind can use it)\n"
      "  1    the command line is wrong\n"
      "  3    the image cannot be read; or, with -k, that kind refuses it\n");
  return cmd;
}

int InfoCommand::Run(const std::string&) {
  const UpgradeKind* only = nullptr;
  if (!kind_.empty() && (only = KindOfArgument(kind_)) == nullptr) {
    return kExitUsage;
  }
  return RunInfo(image_, only);
}

}  // namespace wick::cli
