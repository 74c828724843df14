// A pseudo-terminal pair for the simulated box: the master for the box, the slave path for the
// tool.
#pragma once

#include <atomic>
#include <string>

namespace wick::sim {

// Keeps a slave descriptor open itself so that the master does not report a hang-up before the
// tool opens the slave; RunBox lets go of it once the tool has spoken, so that the tool closing its
// side then shows as a hang-up. Vanish() closes both.
class BoxPty {
 public:
  // The master descriptor, as an int wherever one is wanted. Handed to RunBox it also names the
  // pair whose kept slave RunBox lets go of: RunBox(pty.master(), ...) is all it takes.
  class Master {
   public:
    operator int() const { return fd_; }
    int fd() const { return fd_; }
    const BoxPty& pty() const { return *pty_; }

   private:
    friend class BoxPty;
    Master(int fd, const BoxPty* pty) : fd_(fd), pty_(pty) {}
    int fd_;
    const BoxPty* pty_;
  };

  BoxPty();
  ~BoxPty();
  BoxPty(const BoxPty&) = delete;
  BoxPty& operator=(const BoxPty&) = delete;

  Master master() const { return Master(master_, this); }
  const std::string& slavePath() const { return slave_path_; }
  // Closes the master and the kept slave: the tool's side hangs up. Not while RunBox uses master().
  void Vanish();
  bool ok() const { return master_ >= 0 && error_.empty(); }
  // Why the pair could not be made, when !ok().
  const std::string& error() const { return error_; }

  // Closes the kept slave descriptor, once; what RunBox does when the tool's first byte arrives.
  // Safe from the thread that runs the box while another one owns the pair.
  void ReleaseKeptSlave() const;

 private:
  int master_ = -1;
  mutable std::atomic<int> kept_slave_{-1};
  std::string slave_path_;
  std::string error_;
};

}  // namespace wick::sim
