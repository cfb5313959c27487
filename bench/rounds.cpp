// Times whole processes side by side: every round runs each command once, in a new random order,
// after warm-up rounds that are not counted; ratios are taken within a round (so that a slow
// moment of the machine weighs on both sides of a ratio) and reported as the median and the
// quartiles over the rounds. Pin it to one core from outside (taskset -c N rounds ...): the
// commands inherit the affinity.
//
//   rounds <plan> [rounds, default 11] [warm-up rounds, default 2]
//
// The plan, one entry a line ('#' starts a comment):
//
//   run NAME DIR CLEAN COMMAND ARGS...   run COMMAND in DIR; before each run (untimed) every *.PCX
//                                        file of the folder CLEAN is removed (CLEAN '-': none)
//   tty NAME DIR CLEAN COMMAND ARGS...   the same on a pseudo-terminal of its own, as a user's
//                                        terminal window runs it (its standard input, output and
//                                        error, and its controlling terminal)
//   ratio A B                            A / B per round (A and B runs, or slopes above it)
//   slope NAME LONG SHORT FRAMES         (LONG - SHORT) / FRAMES per round, in microseconds: the
//                                        time a frame costs with the start-up taken out
//
// Prints the median and quartiles of every run (ms), slope (us a frame) and ratio.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Run {
  std::string name, dir, clean;
  std::vector<std::string> argv;
  bool terminal = false;
};
struct Derived {
  std::string kind, name, a, b;
  double frames = 1;
};

void clean(const std::string& folder) {
  if (folder == "-") return;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".PCX") std::filesystem::remove(entry.path());
}

// Wall time of one whole process, in ms; its output goes nowhere, or to a terminal that this
// process reads and drops.
double timeProcess(const Run& run) {
  clean(run.clean);
  int master = -1;
  int slave = -1;
  if (run.terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    std::perror("rounds: openpty");
    std::exit(1);
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(run.dir.c_str()) != 0) _exit(126);
    if (run.terminal) {
      close(master);
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
      if (slave > 2) close(slave);
    } else {
      const int nowhere = open("/dev/null", O_WRONLY);
      dup2(nowhere, 1);
      dup2(nowhere, 2);
      if (nowhere > 2) close(nowhere);
    }
    std::vector<char*> args;
    for (const std::string& a : run.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (run.terminal) {
    // As a terminal window would: read what the run writes as it comes. The read fails once the
    // run and every copy of its terminal are gone.
    close(slave);
    char drop[4096];
    while (read(master, drop, sizeof drop) > 0) {
    }
    close(master);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "rounds: %s failed (status %d)\n", run.name.c_str(), status);
    std::exit(1);
  }
  return ms;
}

struct Spread {
  double low, median, high;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    const double place = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(place);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (place - static_cast<double>(below));
  };
  return {at(0.25), at(0.5), at(0.75)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rounds <plan> [rounds] [warm-up rounds]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
  const int warmUp = argc > 3 ? std::atoi(argv[3]) : 2;
  std::vector<Run> runs;
  std::vector<Derived> derived;
  std::ifstream plan(argv[1]);
  for (std::string line; std::getline(plan, line);) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string kind;
    if (!(words >> kind)) continue;
    if (kind == "run" || kind == "tty") {
      Run run;
      run.terminal = kind == "tty";
      words >> run.name >> run.dir >> run.clean;
      for (std::string a; words >> a;) run.argv.push_back(a);
      runs.push_back(run);
    } else {
      Derived d;
      d.kind = kind;
      if (kind == "ratio") {
        words >> d.a >> d.b;
        d.name = d.a + " / " + d.b;
      } else {
        words >> d.name >> d.a >> d.b >> d.frames;
      }
      derived.push_back(d);
    }
  }

  std::mt19937 random(std::random_device{}());
  std::map<std::string, std::vector<double>> times;
  std::vector<std::size_t> order(runs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (int round = 0; round < warmUp + rounds; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    for (std::size_t i : order) {
      const double ms = timeProcess(runs[i]);
      if (round >= warmUp) times[runs[i].name].push_back(ms);
    }
  }

  std::printf("%-44s %10s %10s %10s\n", "", "q1", "median", "q3");
  for (const Run& run : runs) {
    const Spread s = spread(times[run.name]);
    std::printf("%-44s %10.2f %10.2f %10.2f  ms\n", run.name.c_str(), s.low, s.median, s.high);
  }
  for (const Derived& d : derived) {
    std::vector<double> values;
    for (std::size_t r = 0; r < times[d.a].size(); ++r) {
      if (d.kind == "ratio")
        values.push_back(times[d.a][r] / times[d.b][r]);
      else
        values.push_back((times[d.a][r] - times[d.b][r]) * 1000.0 / d.frames);
    }
    times[d.name] = values;
    const Spread s = spread(values);
    std::printf("%-44s %10.3f %10.3f %10.3f  %s\n", d.name.c_str(), s.low, s.median, s.high,
                d.kind == "ratio" ? "x" : "us a frame");
  }
  std::printf("(%d rounds after %d warm-up rounds, each in a new random order)\n", rounds, warmUp);
  return 0;
}
