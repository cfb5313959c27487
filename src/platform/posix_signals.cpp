// The signal handlers of the real program and the registry of temporary files they remove.
//
// Ctrl-C counts as an Esc keystroke; a second Ctrl-C ends the program at once with status 1,
// after restoring the terminal and removing unfinished temporary files. Ctrl-Z gives the terminal
// its earlier mode back before the program stops, and fg sets the polling mode again.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/console_output.h"
#include "platform/posix_internal.h"

namespace vx::posix {
namespace {

// State the signal handlers need; plain data only, so that the handlers stay async-signal-safe.
volatile sig_atomic_t gInterrupts = 0;
volatile sig_atomic_t gInterruptTaken = 0;

constexpr int MAX_TEMPS = 4;
char gTempPaths[MAX_TEMPS][PATH_MAX];
volatile sig_atomic_t gTempUsed[MAX_TEMPS];

// While set, a signal that would end the program only notes itself in gEndingSignal; the end
// comes when the holder lets go (TerminationSignalsHeld).
volatile sig_atomic_t gHoldingEnd = 0;
volatile sig_atomic_t gEndingSignal = 0;

// How each signal ends the program: what it printed written out, the terminal as it was, no
// temporary file left behind; an interrupt exits with status 1, the others end it as they would
// without a handler (a core dump where the signal makes one).
void endNow(int sig) {
  console::flushFromSignal();
  restoreTerminalNow();
  removeTempsNow();
  if (sig == SIGINT) _exit(1);
  signal(sig, SIG_DFL);
  // Inside the handler the signal is blocked: it ends the program as the handler returns (a fault
  // happens again at once, under the default).
  raise(sig);
}

void endOrWait(int sig) {
  if (gHoldingEnd) {
    gEndingSignal = sig;
    return;
  }
  endNow(sig);
}

extern "C" void onInterrupt(int) {
  if (gInterrupts == 0) {
    gInterrupts = 1;
    return;
  }
  endOrWait(SIGINT);
}

// Sent by the program's own process: the kernel's notice that a write went past the file size
// limit (SIGXFSZ) or into a pipe nobody reads (SIGPIPE). The write itself fails (EFBIG, EPIPE),
// and the run handles that as any failed write; from anyone else these signals end the run.
bool fromOwnWrite(int sig, const siginfo_t* info) {
  return (sig == SIGXFSZ || sig == SIGPIPE) && info != nullptr && info->si_code == SI_USER && info->si_pid == getpid();
}

extern "C" void onTermination(int sig, siginfo_t* info, void*) {
  if (fromOwnWrite(sig, info)) return;
  // A fault, or the program's own abort, cannot wait: returning would only bring it back. Sent
  // by another process it is a signal like any other.
  const bool ownAbort = sig == SIGABRT && (info == nullptr || info->si_pid == getpid());
  const bool fault =
      ownAbort ||
      ((sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP || sig == SIGSYS) &&
       info != nullptr && info->si_code > 0);
  if (fault) {
    endNow(sig);
    return;
  }
  endOrWait(sig);
}

void installSuspendHandler();

// Ctrl-Z: the shell gets the terminal back in the mode it had before the run, then the program
// stops as it would without a handler. It goes on from here when it is resumed.
extern "C" void onSuspend(int sig) {
  const int savedErrno = errno;
  restoreTerminalNow();
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  // Resumed: onResume has already set the run's mode again if the run is in the foreground.
  installSuspendHandler();
  errno = savedErrno;
}

// SIGCONT (fg, or bg and later fg): the run's mode again, but only in the foreground; in the
// background the terminal is the shell's until the run is brought back.
extern "C" void onResume(int) {
  const int savedErrno = errno;
  applyRunModeNow();
  errno = savedErrno;
}

// A signal ignored when the program starts (nohup, a background job of a shell without job
// control) stays ignored.
void installUnlessIgnored(int sig, const struct sigaction& action) {
  struct sigaction before {};
  if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
  sigaction(sig, &action, nullptr);
}

void installSuspendHandler() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onSuspend;
  sigaction(SIGTSTP, &action, nullptr);
}

// Every signal whose default ends the process (POSIX and Linux), SIGINT apart. glibc keeps the
// two real-time signals below SIGRTMIN for itself.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE,   SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

}  // namespace

void installHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onInterrupt;
  installUnlessIgnored(SIGINT, action);
  action.sa_handler = onResume;
  sigaction(SIGCONT, &action, nullptr);
  struct sigaction before {};
  if (sigaction(SIGTSTP, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) installSuspendHandler();
  // The handler stays in place while an end waits (see TerminationSignalsHeld); endNow puts the
  // default back itself. One end at a time: the others wait while a handler runs.
  struct sigaction ending {};
  sigemptyset(&ending.sa_mask);
  for (int sig : ENDING_SIGNALS) sigaddset(&ending.sa_mask, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&ending.sa_mask, sig);
  sigaddset(&ending.sa_mask, SIGINT);
  ending.sa_flags = SA_RESTART | SA_SIGINFO;
  ending.sa_sigaction = onTermination;
  for (int sig : ENDING_SIGNALS) installUnlessIgnored(sig, ending);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) installUnlessIgnored(sig, ending);
}

bool interruptWaiting() { return gInterrupts && !gInterruptTaken; }

void takeInterrupt() { gInterruptTaken = 1; }

void removeTempsNow() {
  for (int i = 0; i < MAX_TEMPS; ++i) {
    if (gTempUsed[i]) {
      unlink(gTempPaths[i]);
      gTempUsed[i] = 0;
    }
  }
}

void registerTemp(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (int i = 0; i < MAX_TEMPS; ++i) {
    if (!gTempUsed[i]) {
      std::memcpy(gTempPaths[i], path.c_str(), path.size() + 1);
      gTempUsed[i] = 1;
      return;
    }
  }
}

void forgetTemp(const std::string& path) {
  for (int i = 0; i < MAX_TEMPS; ++i)
    if (gTempUsed[i] && path == gTempPaths[i]) gTempUsed[i] = 0;
}

TerminationSignalsHeld::TerminationSignalsHeld() {
  gHoldingEnd = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

TerminationSignalsHeld::~TerminationSignalsHeld() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gHoldingEnd = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (gEndingSignal != 0) endNow(gEndingSignal);
}

}  // namespace vx::posix
