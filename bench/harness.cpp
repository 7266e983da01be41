// tessaro-bench: tessaro-fetch against curl, on one nginx on loopback.
//
//   tessaro-bench --fetch BUILD/bin/tessaro-fetch [--curl /usr/bin/curl]
//                 [--pairs N] [--quick] [--no-profile] [--source DIR]
//                 [--driver-library BUILD/libtessaro_driver.a]
//
// Two nginx processes with the same configuration serve one document root,
// one pinned to TLS 1.3 with TLS_AES_128_GCM_SHA256, one to TLS 1.2 with
// ECDHE-RSA-AES128-GCM-SHA256. Every measurement runs the two clients in
// turn, the order swapped from pair to pair, and reports medians and the
// median of the pair-by-pair ratios, so that a machine that is slower for a
// moment slows both sides of a pair alike, with the lowest and highest of
// those ratios beside it to show the noise. Each download also reports its
// slowest run against its median run, for each client: a second mode, runs
// far slower than the rest, shows there and not in the medians. The first
// download runs once more into a file on tmpfs (/dev/shm), the file removed
// after each run outside the timed process. CPU time and peak memory come
// from wait4's rusage of each client process.
//
// The profile part runs tessaro-fetch (and curl, as the peer) under
// valgrind's callgrind, which counts instructions the same way run after run,
// and splits them by where their code lives; then perf's cpu-clock sampling
// (no hardware counters needed) splits the CPU time of the native download
// into driver, host, OpenSSL, C library and kernel.
// The test files live in nginx's temporary directory and go with it; nginx
// is stopped on every way out, including SIGINT and SIGTERM.
// TESSARO_BENCH_KEEP=1 keeps the profiles for a look.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/cert_maker.h"
#include "support/nginx_server.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Stopping on a signal: the handler only kills the client being measured and
// raises a flag; the main thread then unwinds, which stops nginx and removes
// the files.
// ---------------------------------------------------------------------------

std::atomic<pid_t> g_child{-1};
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
  const pid_t child = g_child.load();
  if (child > 0) ::kill(child, SIGKILL);
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: wait4 returns so the main thread sees the flag
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

void CheckStop() {
  if (g_stop) throw Interrupted();
}

// ---------------------------------------------------------------------------
// Running one client.
// ---------------------------------------------------------------------------

struct Run {
  bool ok = false;
  int exit_code = -1;
  double wall = 0;      // seconds
  double user = 0;      // seconds
  double system = 0;    // seconds
  long max_rss_kib = 0;
  std::string error;    // the tail of stderr when it failed
};

std::string Slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Tail(const std::string &text, size_t lines) {
  size_t pos = text.size();
  for (size_t n = 0; n <= lines && pos > 0; ++n) {
    pos = text.rfind('\n', pos - 1);
    if (pos == std::string::npos) return text;
  }
  return text.substr(pos + 1);
}

// Runs argv with stdout to `out_path` and stderr to `err_path`; kills it after
// `limit_seconds`. The clock runs from just before fork to wait4's return.
Run Execute(const std::vector<std::string> &args, const std::string &out_path, const std::string &err_path,
            double limit_seconds) {
  CheckStop();
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close_range(3, ~0U, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  g_child = pid;

  // A watchdog, so that a client that hangs costs a bounded time.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool timed_out = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!done_cv.wait_for(lock, std::chrono::duration<double>(limit_seconds), [&] { return done; })) {
      timed_out = true;
      ::kill(pid, SIGKILL);
    }
  });

  int status = 0;
  rusage usage{};
  pid_t got;
  do {
    got = ::wait4(pid, &status, 0, &usage);
  } while (got < 0 && errno == EINTR);
  const auto end = std::chrono::steady_clock::now();
  g_child = -1;
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  done_cv.notify_all();
  watchdog.join();
  CheckStop();

  Run run;
  run.wall = std::chrono::duration<double>(end - start).count();
  run.user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
  run.system = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  run.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.ok = !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok) {
    std::ostringstream why;
    if (timed_out) why << "killed after " << limit_seconds << " s; ";
    if (WIFSIGNALED(status)) why << "signal " << WTERMSIG(status) << "; ";
    if (WIFEXITED(status)) why << "exit " << WEXITSTATUS(status) << "; ";
    why << Tail(Slurp(err_path), 6);
    run.error = why.str();
  }
  return run;
}

// ---------------------------------------------------------------------------
// Statistics.
// ---------------------------------------------------------------------------

double Median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Paired {
  std::vector<double> tessaro, curl, ratio;  // ratio: tessaro / curl, pair by pair
  void Add(double t, double c) {
    tessaro.push_back(t);
    curl.push_back(c);
    ratio.push_back(c != 0 ? t / c : std::nan(""));
  }
};

// ---------------------------------------------------------------------------
// The table.
// ---------------------------------------------------------------------------

enum class Goal { kNone, kAtLeast, kAtMost };

struct Row {
  std::string measure;
  std::string tls;
  std::string unit;
  double tessaro = 0, curl = 0, ratio = 0;
  // The lowest and highest of the pair-by-pair ratios whose median `ratio` is.
  double low = std::nan(""), high = std::nan("");
  Goal goal = Goal::kNone;
  double target = 0;
  std::string note;
};

std::string Fixed(double v, int digits) {
  if (std::isnan(v)) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

int DigitsFor(double v) {
  const double a = std::fabs(v);
  if (a >= 100) return 0;
  if (a >= 10) return 1;
  if (a >= 1) return 2;
  return 3;
}

std::string Verdict(const Row &row) {
  if (row.goal == Goal::kNone || std::isnan(row.ratio)) return "";
  const bool met = row.goal == Goal::kAtLeast ? row.ratio >= row.target : row.ratio <= row.target;
  return (met ? "met (" : "MISSED (") + std::string(row.goal == Goal::kAtLeast ? ">= " : "<= ") +
         Fixed(row.target, 2) + ")";
}

void PrintTable(const std::vector<Row> &rows, std::ostream &out) {
  out << "| measure | TLS | unit | tessaro-fetch | curl | ratio | pairs min-max | target |\n"
      << "|---|---|---|---:|---:|---:|---:|---|\n";
  for (const Row &r : rows) {
    const std::string range = std::isnan(r.low) ? "" : Fixed(r.low, 2) + "-" + Fixed(r.high, 2);
    out << "| " << r.measure << " | " << r.tls << " | " << r.unit << " | " << Fixed(r.tessaro, DigitsFor(r.tessaro))
        << " | " << (std::isnan(r.curl) ? std::string("") : Fixed(r.curl, DigitsFor(r.curl))) << " | "
        << Fixed(r.ratio, 2) << " | " << range << " | " << Verdict(r) << (r.note.empty() ? "" : " " + r.note)
        << " |\n";
  }
}

// ---------------------------------------------------------------------------
// The benchmark.
// ---------------------------------------------------------------------------

struct Config {
  std::string fetch;
  std::string curl = "/usr/bin/curl";
  std::string valgrind = "/usr/bin/valgrind";
  std::string perf = "/usr/bin/perf";
  std::string driver_library;  // libtessaro_driver.a, for telling driver code from host code in a profile
  std::string annotate = "/usr/bin/callgrind_annotate";
  std::string source_dir;
  int pairs = 9;
  bool quick = false;
  bool profile = true;
  std::vector<std::pair<std::string, uint64_t>> downloads;  // name, size
  uint64_t small_size = 1024;
  int small_count = 2000;
  uint64_t rss_small = 1u << 20;
  uint64_t rss_large = 1ull << 30;
  uint64_t profile_size = 16u << 20;
};

constexpr uint64_t kMiB = 1u << 20;

// The goals: CPU per GB of a download at most kCpuTarget of curl's; the
// slowest of a cell's runs within kSpreadTarget of their median; small
// requests on one connection at least kSmallTarget of curl's rate; and a
// download to a file no dearer against curl than to /dev/null, give or take
// kFileAllowance (the two cells are measured apart, so noise alone parts
// them by about that much).
constexpr double kCpuTarget = 0.9;
constexpr double kSpreadTarget = 1.3;
constexpr double kSmallTarget = 1.4;
constexpr double kFileAllowance = 0.05;

std::string SizeName(uint64_t bytes) {
  if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " B";
}

std::string FileName(uint64_t bytes) { return "f" + std::to_string(bytes) + ".bin"; }

// Content that no compression or deduplication would shorten: a fixed
// pseudo-random megabyte, its words stirred by the block number.
void MakeFile(const fs::path &path, uint64_t size) {
  std::vector<uint64_t> block(kMiB / 8);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto &w : block) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    w = x;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string());
  uint64_t left = size;
  for (uint64_t n = 0; left > 0; ++n) {
    block[0] = n;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kMiB));
    const char *p = reinterpret_cast<const char *>(block.data());
    size_t done = 0;
    while (done < piece) {
      ssize_t w = ::write(fd, p + done, piece - done);
      if (w <= 0) {
        ::close(fd);
        throw std::runtime_error("short write to " + path.string());
      }
      done += static_cast<size_t>(w);
    }
    left -= piece;
  }
  ::close(fd);
}

struct Server {
  std::string tls;  // "1.3" or "1.2"
  std::unique_ptr<tessaro::test::NginxServer> nginx;
};

class Bench {
 public:
  Bench(Config config, fs::path work) : c_(std::move(config)), work_(std::move(work)) {}

  void Run() {
    const auto pki = tessaro::origin::MakePki({"127.0.0.1", "localhost"});
    ca_ = (work_ / "ca.pem").string();
    std::ofstream(ca_) << pki.ca_certificate_pem;

    for (const std::string tls : {"1.3", "1.2"}) {
      tessaro::test::NginxOptions options;
      options.certificate_chain_pem = pki.server_certificate_pem;
      options.private_key_pem = pki.server_private_key_pem;
      options.tls13 = tls == "1.3";
      options.tls12 = tls == "1.2";
      options.tls13_ciphersuites = "TLS_AES_128_GCM_SHA256";
      options.tls12_ciphers = "ECDHE-RSA-AES128-GCM-SHA256";
      options.access_log = false;
      servers_.push_back({tls, std::make_unique<tessaro::test::NginxServer>(options)});
    }
    MakeFiles();
    for (auto &s : servers_) s.nginx->Start();
    std::cerr << "nginx: TLS 1.3 on port " << servers_[0].nginx->port() << ", TLS 1.2 on port "
              << servers_[1].nginx->port() << "; " << c_.pairs << " pairs\n";

    Sanity();
    for (auto &s : servers_) Downloads(s);
    FileDownload(servers_[0]);
    for (auto &s : servers_) SmallRequests(s);
    Memory(servers_[0]);
    if (c_.profile) {
      Profile(servers_[0]);
      WhereTimeGoes(servers_[0]);
    }

    std::cout << "\n";
    PrintTable(rows_, std::cout);
    for (const auto &line : notes_) std::cout << line << "\n";
    for (auto &s : servers_) s.nginx->Stop();
  }

  bool AllRunsSucceeded() const { return failures_ == 0; }

 private:
  // ---- files ----

  void MakeFiles() {
    std::vector<uint64_t> sizes = {c_.small_size, c_.rss_small, c_.rss_large, c_.profile_size};
    for (auto &d : c_.downloads) sizes.push_back(d.second);
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    const fs::path root = servers_[0].nginx->root();
    for (uint64_t size : sizes) {
      MakeFile(root / FileName(size), size);
      // The second server serves the same bytes (nginx follows the link).
      fs::create_symlink(root / FileName(size), servers_[1].nginx->root() / FileName(size));
    }
  }

  std::string Url(const Server &s, uint64_t size) const { return s.nginx->Url("/" + FileName(size)); }

  // ---- command lines ----

  // `out`: the file every body goes to; "" for standard output, which is
  // /dev/null too.
  std::vector<std::string> FetchArgs(const std::vector<std::string> &urls, const std::string &out,
                                     bool pipeline) const {
    std::vector<std::string> a = {c_.fetch, "-s", "--cacert", ca_, "--timeout", "300"};
    if (pipeline) a.push_back("--pipeline");
    if (!out.empty()) {
      for (size_t i = 0; i < urls.size(); ++i) {
        a.push_back("-o");
        a.push_back(out);
      }
    }
    a.insert(a.end(), urls.begin(), urls.end());
    return a;
  }

  std::vector<std::string> CurlArgs(const std::vector<std::string> &urls, const std::string &out) const {
    std::vector<std::string> a = {c_.curl, "-s", "-S", "--http1.1", "--cacert", ca_};
    if (!out.empty()) {
      for (size_t i = 0; i < urls.size(); ++i) {
        a.push_back("-o");
        a.push_back(out);
      }
    }
    a.insert(a.end(), urls.begin(), urls.end());
    return a;
  }

  ::Run Exec(const std::vector<std::string> &args, const std::string &what, double limit = 600) {
    const std::string err = (work_ / "stderr.txt").string();
    ::Run run = Execute(args, "/dev/null", err, limit);
    if (!run.ok) {
      ++failures_;
      std::cerr << "  " << what << " FAILED: " << run.error << "\n";
    }
    return run;
  }

  // Both clients fetch one file to disk once; the bytes must be the file's.
  void Sanity() {
    for (auto &s : servers_) {
      const std::string url = Url(s, c_.rss_small);
      const std::string expected = Slurp(s.nginx->root() / FileName(c_.rss_small));
      const std::string got_t = (work_ / "sanity.tessaro").string();
      const std::string got_c = (work_ / "sanity.curl").string();
      ::Run t = Execute({c_.fetch, "-s", "--cacert", ca_, "-o", got_t, url}, "/dev/null",
                        (work_ / "stderr.txt").string(), 120);
      if (!t.ok) throw std::runtime_error("tessaro-fetch cannot download from nginx (TLS " + s.tls + "): " + t.error);
      ::Run cr = Execute({c_.curl, "-s", "-S", "--http1.1", "--cacert", ca_, "-o", got_c, url}, "/dev/null",
                         (work_ / "stderr.txt").string(), 120);
      if (!cr.ok) throw std::runtime_error("curl cannot download from nginx (TLS " + s.tls + "): " + cr.error);
      if (Slurp(got_t) != expected) throw std::runtime_error("tessaro-fetch's bytes differ from the file");
      if (Slurp(got_c) != expected) throw std::runtime_error("curl's bytes differ from the file");
      fs::remove(got_t);
      fs::remove(got_c);
    }
  }

  // Runs the pair `pairs` times, alternating which client goes first, after
  // one untimed run of each.
  // `after_run`, when given, runs after every client run, outside the
  // timed process (it removes an output file, whose freeing would otherwise
  // be charged to the next run's open).
  template <typename Measure>
  void Pairs(const std::vector<std::string> &tessaro_args, const std::vector<std::string> &curl_args,
             const std::string &what, Measure measure, const std::function<void()> &after_run = {}) {
    auto exec = [&](const std::vector<std::string> &args, const std::string &label) {
      ::Run run = Exec(args, label);
      if (after_run) after_run();
      return run;
    };
    exec(tessaro_args, "warm-up tessaro-fetch " + what);
    exec(curl_args, "warm-up curl " + what);
    for (int i = 0; i < c_.pairs; ++i) {
      ::Run t, cr;
      if (i % 2 == 0) {
        t = exec(tessaro_args, "tessaro-fetch " + what);
        cr = exec(curl_args, "curl " + what);
      } else {
        cr = exec(curl_args, "curl " + what);
        t = exec(tessaro_args, "tessaro-fetch " + what);
      }
      if (t.ok && cr.ok) measure(t, cr);
    }
  }

  // ---- 1. download throughput and CPU per GB ----

  struct DownloadCells {
    Paired rate, cpu, kernel, wall;
  };

  // The pairs of one download; `out` is where both clients write the body.
  DownloadCells Download(const Server &s, uint64_t size, const std::string &what, const std::string &out,
                         const std::function<void()> &after_run = {}) {
    const std::string url = Url(s, size);
    DownloadCells d;
    std::cerr << "download " << what << " TLS " << s.tls << "\n";
    Pairs(FetchArgs({url}, out, false), CurlArgs({url}, out), what + " TLS " + s.tls,
          [&](const ::Run &t, const ::Run &cr) {
            const double gb = static_cast<double>(size) / 1e9;
            d.rate.Add(size / t.wall / 1e6, size / cr.wall / 1e6);
            d.cpu.Add((t.user + t.system) / gb, (cr.user + cr.system) / gb);
            d.kernel.Add(t.system / gb, cr.system / gb);
            d.wall.Add(t.wall, cr.wall);
            std::cerr << "  tessaro " << Fixed(size / t.wall / 1e6, 0) << " MB/s " << Fixed(t.user, 2) << "u "
                      << Fixed(t.system, 2) << "s | curl " << Fixed(size / cr.wall / 1e6, 0) << " MB/s "
                      << Fixed(cr.user, 2) << "u " << Fixed(cr.system, 2) << "s\n";
          },
          after_run);
    return d;
  }

  // The slowest run of each client against its own median: a second mode
  // (runs that take far longer than the others) shows here, and not in the
  // medians.
  void AddSpread(const std::string &name, const std::string &tls, const Paired &wall) {
    auto spread = [](const std::vector<double> &v) {
      return v.empty() ? std::nan("") : *std::max_element(v.begin(), v.end()) / Median(v);
    };
    Row r;
    r.measure = "slowest of " + std::to_string(wall.tessaro.size()) + " runs / median, " + name;
    r.tls = tls;
    r.unit = "ratio";
    r.tessaro = spread(wall.tessaro);
    r.curl = spread(wall.curl);
    r.ratio = r.tessaro;  // the target is on tessaro-fetch's own spread
    r.goal = Goal::kAtMost;
    r.target = kSpreadTarget;
    r.note = "(ratio column: tessaro-fetch's own)";
    rows_.push_back(r);
  }

  void Downloads(Server &s) {
    for (const auto &[name, size] : c_.downloads) {
      const DownloadCells d = Download(s, size, name, "/dev/null");
      cpu_per_gb_[{size, s.tls}] = {Median(d.cpu.tessaro), Median(d.cpu.curl)};
      cpu_ratio_[{size, s.tls}] = Median(d.cpu.ratio);
      Add("download " + name, s.tls, "MB/s", d.rate, Goal::kAtLeast, 1.0);
      Add("CPU per GB, " + name, s.tls, "s/GB", d.cpu, Goal::kAtMost, kCpuTarget);
      Add("of which kernel, " + name, s.tls, "s/GB", d.kernel, Goal::kNone, 0);
      AddSpread(name, s.tls, d.wall);
    }
  }

  // ---- 1b. the same download into a file on tmpfs ----

  // Writing the body costs both clients a write(2) of every byte into the
  // page cache; against curl that should cost no more than /dev/null does.
  void FileDownload(Server &s) {
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm) || ::access(shm.c_str(), W_OK) != 0) {
      notes_.push_back("\n(no writable /dev/shm: the tmpfs file rows are left out)");
      return;
    }
    const auto &[name, size] = c_.downloads.front();
    const auto null_ratio = cpu_ratio_.find({size, s.tls});
    if (null_ratio == cpu_ratio_.end()) return;
    std::string pattern = (shm / "tessaro-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    const fs::path directory = pattern;
    const std::string out = (directory / "body").string();
    try {
      const DownloadCells d = Download(s, size, name + " to a tmpfs file", out, [&] { fs::remove(out); });
      Add("CPU per GB, " + name + " to a tmpfs file", s.tls, "s/GB", d.cpu, Goal::kAtMost,
          null_ratio->second + kFileAllowance, "(target: the /dev/null ratio + " + Fixed(kFileAllowance, 2) + ")");
      Add("download " + name + " to a tmpfs file", s.tls, "MB/s", d.rate, Goal::kAtLeast, 1.0);
    } catch (...) {
      fs::remove_all(directory);
      throw;
    }
    fs::remove_all(directory);
  }

  // ---- 2. small requests on one kept-alive connection ----

  void SmallRequests(Server &s) {
    const std::vector<std::string> urls(static_cast<size_t>(c_.small_count), Url(s, c_.small_size));
    const std::string what = std::to_string(c_.small_count) + " GETs of " + SizeName(c_.small_size);
    const auto curl_args = CurlArgs(urls, "");
    for (bool pipeline : {false, true}) {
      Paired rps;
      std::cerr << what << (pipeline ? " pipelined" : "") << " TLS " << s.tls << "\n";
      Pairs(FetchArgs(urls, "", pipeline), curl_args, what + " TLS " + s.tls,
            [&](const ::Run &t, const ::Run &cr) {
              rps.Add(c_.small_count / t.wall, c_.small_count / cr.wall);
              std::cerr << "  tessaro " << Fixed(c_.small_count / t.wall, 0) << " req/s | curl "
                        << Fixed(c_.small_count / cr.wall, 0) << " req/s\n";
            });
      Add(what + (pipeline ? ", --pipeline vs curl sequential" : ", one connection"), s.tls, "req/s", rps,
          Goal::kAtLeast, kSmallTarget, pipeline ? "(curl cannot pipeline)" : "");
    }
  }

  // ---- 3. peak resident memory ----

  void Memory(Server &s) {
    std::map<uint64_t, Paired> rss;
    for (uint64_t size : {c_.rss_small, c_.rss_large}) {
      const std::string url = Url(s, size);
      std::cerr << "peak RSS " << SizeName(size) << "\n";
      Pairs(FetchArgs({url}, "/dev/null", false), CurlArgs({url}, "/dev/null"), "RSS " + SizeName(size),
            [&](const ::Run &t, const ::Run &cr) { rss[size].Add(t.max_rss_kib / 1024.0, cr.max_rss_kib / 1024.0); });
      Add("peak RSS, " + SizeName(size), s.tls, "MiB", rss[size], Goal::kNone, 0);
    }
    Row growth;
    growth.measure = "peak RSS " + SizeName(c_.rss_large) + " / " + SizeName(c_.rss_small);
    growth.tls = s.tls;
    growth.unit = "ratio";
    growth.tessaro = Median(rss[c_.rss_large].tessaro) / Median(rss[c_.rss_small].tessaro);
    growth.curl = Median(rss[c_.rss_large].curl) / Median(rss[c_.rss_small].curl);
    growth.ratio = growth.tessaro;  // the target is on tessaro-fetch's own growth
    growth.goal = Goal::kAtMost;
    growth.target = 1.5;
    growth.note = "(ratio column: tessaro-fetch's own growth)";
    rows_.push_back(growth);
  }

  // ---- 4. instructions per byte, and where they go ----

  struct Split {
    std::map<std::string, double> self;  // group -> instructions
    double total = 0;
    double response_inclusive = 0;  // EFI_HTTP_PROTOCOL.Response, callees included
  };

  std::string Group(const std::string &name, const std::string &object) const {
    const std::string &src = c_.source_dir;
    // callgrind_annotate shortens paths below the working directory.
    const std::string file = !name.empty() && name[0] != '/' ? fs::current_path().string() + "/" + name : name;
    auto under = [&](const char *folder) { return file.rfind(src + "/" + folder + "/", 0) == 0; };
    for (const char *folder : {"driver", "http", "tcp", "tls", "dns", "message", "support"})
      if (under(folder)) return "driver";
    if (under("include")) return "driver";
    if (under("host")) return "host";
    if (under("tools")) return "tessaro-fetch (tool)";
    if (object.find("libssl") != std::string::npos || object.find("libcrypto") != std::string::npos)
      return "OpenSSL";
    if (object.find("libc.so") != std::string::npos || object.find("ld-linux") != std::string::npos ||
        object.find("libstdc++") != std::string::npos || object.find("libm.so") != std::string::npos ||
        object.find("libgcc") != std::string::npos)
      return "C/C++ runtime (memcpy, malloc, ...)";
    if (object.find("curl") != std::string::npos) return "curl";
    return "other";
  }

  Split Annotate(const std::string &profile, bool inclusive_response) {
    Split split;
    const std::regex line(R"(^\s*([0-9,]+)\s+\(\s*[0-9.]+%\)\s+(.*?)(?:\s+\[([^\]]+)\])?\s*$)");
    auto read = [&](bool inclusive, auto each) {
      const std::string out = (work_ / "annotate.txt").string();
      ::Run r = Execute({c_.annotate, inclusive ? "--inclusive=yes" : "--inclusive=no", "--threshold=100",
                         "--auto=no", profile},
                        out, (work_ / "stderr.txt").string(), 300);
      if (!r.ok) throw std::runtime_error("callgrind_annotate failed: " + r.error);
      std::ifstream in(out);
      std::string text, object;
      bool body = false;
      while (std::getline(in, text)) {
        if (text.find("file:function") != std::string::npos) {
          body = true;
          continue;
        }
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        std::string count = m[1];
        count.erase(std::remove(count.begin(), count.end(), ','), count.end());
        const double ir = std::stod(count);
        if (m[2] == "PROGRAM TOTALS") {
          split.total = ir;
          continue;
        }
        if (!body) continue;
        if (m[3].matched) object = m[3];
        const std::string where = m[2];
        const size_t colon = where.find(':');
        const std::string file = colon == std::string::npos ? where : where.substr(0, colon);
        const std::string function = colon == std::string::npos ? "" : where.substr(colon + 1);
        each(ir, file, function, object);
      }
    };
    read(false, [&](double ir, const std::string &file, const std::string &function, const std::string &object) {
      // By symbol where the object is known: source paths in the debug
      // information may name another checkout (a shared compiler cache).
      std::string group = SampleGroup(object, function);
      if (group == "other") group = Group(file, object);
      split.self[group] += ir;
    });
    if (inclusive_response) {
      read(true, [&](double ir, const std::string &, const std::string &function, const std::string &) {
        // One function may show once per source file its inlined parts come from.
        if (function.rfind("HttpResponse(", 0) == 0) split.response_inclusive += ir;
      });
    }
    return split;
  }

  void Profile(Server &s) {
    LoadDriverSymbols();
    const uint64_t size = c_.profile_size;
    const std::string url = Url(s, size);
    std::cerr << "callgrind, " << SizeName(size) << " TLS " << s.tls << "\n";
    const std::string tessaro_out = (work_ / "callgrind.tessaro").string();
    const std::string curl_out = (work_ / "callgrind.curl").string();
    auto under = [&](const std::string &out, std::vector<std::string> args) {
      std::vector<std::string> a = {c_.valgrind, "--tool=callgrind", "--callgrind-out-file=" + out};
      a.insert(a.end(), args.begin(), args.end());
      return a;
    };
    ::Run t = Exec(under(tessaro_out, FetchArgs({url}, "/dev/null", false)), "callgrind tessaro-fetch", 900);
    ::Run cr = Exec(under(curl_out, CurlArgs({url}, "/dev/null")), "callgrind curl", 900);
    if (!t.ok || !cr.ok) return;
    const Split ts = Annotate(tessaro_out, true);
    const Split cs = Annotate(curl_out, false);
    const double bytes = static_cast<double>(size);

    auto row = [&](const std::string &measure, double tv, double cv, Goal goal, double target,
                   const std::string &note = "") {
      Row r;
      r.measure = measure;
      r.tls = s.tls;
      r.unit = "instr/byte";
      r.tessaro = tv;
      r.curl = cv;
      r.ratio = std::isnan(cv) || cv == 0 ? std::nan("") : tv / cv;
      r.goal = goal;
      r.target = target;
      r.note = note;
      rows_.push_back(r);
    };
    const auto self = [](const Split &sp, const std::string &g) {
      auto it = sp.self.find(g);
      return it == sp.self.end() ? 0.0 : it->second;
    };
    row("driver's own code, " + SizeName(size) + " download", self(ts, "driver") / bytes, std::nan(""), Goal::kNone,
        0, "(callgrind, self cost of driver/ http/ tcp/ tls/ dns/ message/ support/)");
    row("EFI_HTTP_PROTOCOL.Response with callees", ts.response_inclusive / bytes, std::nan(""), Goal::kNone, 0,
        "(host TCP, host TLS, OpenSSL included)");
    row("whole process, user space", ts.total / bytes, cs.total / bytes, Goal::kNone, 0,
        "(start-up and handshake included)");

    std::ostringstream where;
    auto describe = [&](const std::string &who, const Split &sp) {
      where << "  " << who << ":";
      std::vector<std::pair<double, std::string>> parts;
      for (const auto &[group, ir] : sp.self) parts.push_back({ir, group});
      std::sort(parts.rbegin(), parts.rend());
      for (const auto &[ir, group] : parts)
        if (ir / sp.total >= 0.001) where << " " << group << " " << Fixed(100 * ir / sp.total, 1) << "%";
      where << "\n";
    };
    where << "\nUser-space instructions by where their code lives (callgrind, " << SizeName(size) << ", TLS "
          << s.tls << "):\n";
    describe("tessaro-fetch", ts);
    describe("curl", cs);
    notes_.push_back(where.str());
  }

  // ---- where the time goes: a sampling profile of the native download ----

  // "ns::Name(args)" and "ns::Name" both become "ns::Name".
  static std::string BareName(std::string name) {
    const std::string anonymous = "(anonymous namespace)";
    for (size_t at; (at = name.find(anonymous)) != std::string::npos;) name.replace(at, anonymous.size(), "anon");
    const size_t paren = name.find('(');
    if (paren != std::string::npos) name.resize(paren);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
  }

  void LoadDriverSymbols() {
    if (!driver_symbols_.empty() || c_.driver_library.empty()) return;
    const std::string out = (work_ / "nm.txt").string();
    ::Run r = Execute({"/usr/bin/nm", "-C", "--defined-only", c_.driver_library}, out, (work_ / "stderr.txt").string(),
                      60);
    if (!r.ok) return;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      // "0000000000000000 T Name(args)"
      if (line.size() < 20 || line[16] != ' ' || line[18] != ' ') continue;
      const char kind = line[17];
      if (kind != 'T' && kind != 't' && kind != 'W' && kind != 'w') continue;
      driver_symbols_.insert(BareName(line.substr(19)));
    }
  }

  std::string SampleGroup(const std::string &object, const std::string &symbol) {
    if (object.find("kernel") != std::string::npos || object == "[vdso]") return "kernel";
    if (object.find("libssl") != std::string::npos || object.find("libcrypto") != std::string::npos)
      return "OpenSSL";
    if (object.find("libc.so") != std::string::npos || object.find("libstdc++") != std::string::npos ||
        object.find("ld-linux") != std::string::npos || object.find("libm.so") != std::string::npos ||
        object.find("libgcc") != std::string::npos)
      return "C/C++ runtime (memcpy, malloc, ...)";
    if (object.find("tessaro-fetch") != std::string::npos) {
      const std::string bare = BareName(symbol);
      if (driver_symbols_.count(bare) != 0) return "driver";
      if (bare.rfind("tessaro::fetch::", 0) == 0) return "tessaro-fetch (tool)";
      return "host";
    }
    if (object.find("curl") != std::string::npos) return "curl";
    return "other";
  }

  // Shares of CPU time by group, from perf's cpu-clock samples; empty when
  // perf cannot record here.
  std::map<std::string, double> Sampled(const std::vector<std::string> &args, const std::string &what) {
    std::map<std::string, double> shares;
    const std::string data = (work_ / "perf.data").string();
    std::vector<std::string> a = {c_.perf, "record", "-q", "-e", "cpu-clock", "-F", "4000", "-o", data, "--"};
    a.insert(a.end(), args.begin(), args.end());
    ::Run r = Execute(a, "/dev/null", (work_ / "stderr.txt").string(), 600);
    if (!r.ok) {
      std::cerr << "  perf record of " << what << " failed: " << r.error << "\n";
      return shares;
    }
    const std::string out = (work_ / "perf.txt").string();
    r = Execute({c_.perf, "report", "-i", data, "--no-children", "--sort", "dso,sym", "--stdio", "-q", "-g", "none",
                 "--percent-limit", "0"},
                out, (work_ / "stderr.txt").string(), 300);
    if (!r.ok) return shares;
    const std::regex line(R"(^\s*([0-9.]+)%\s+(\S+)\s+\[(.)\]\s+(.*?)\s*$)");
    std::ifstream in(out);
    std::string text;
    while (std::getline(in, text)) {
      std::smatch m;
      if (!std::regex_match(text, m, line)) continue;
      shares[SampleGroup(m[2], m[4])] += std::stod(m[1]);
    }
    fs::remove(data);
    return shares;
  }

  void WhereTimeGoes(Server &s) {
    if (::access(c_.perf.c_str(), X_OK) != 0) {
      notes_.push_back("\n(no perf here: the time split is left out; the kernel share is the rusage system time in "
                       "the table)");
      return;
    }
    LoadDriverSymbols();
    const uint64_t size = c_.downloads.back().second;
    const std::string url = Url(s, size);
    std::cerr << "perf, " << SizeName(size) << " TLS " << s.tls << "\n";
    // A few runs of each, in turn, so that one disturbed run weighs little.
    std::map<std::string, double> t, cr;
    const int runs = c_.quick ? 1 : 3;
    for (int i = 0; i < runs; ++i) {
      for (const auto &[g, v] : Sampled(FetchArgs({url}, "/dev/null", false), "tessaro-fetch")) t[g] += v / runs;
      for (const auto &[g, v] : Sampled(CurlArgs({url}, "/dev/null"), "curl")) cr[g] += v / runs;
    }
    if (t.empty() || cr.empty()) return;
    const auto cpu = cpu_per_gb_.find({size, s.tls});
    if (cpu == cpu_per_gb_.end()) return;
    std::ostringstream where;
    where << "\nWhere the time goes (perf cpu-clock samples of " << runs << " run(s) each, " << SizeName(size)
          << " download, TLS " << s.tls << "; seconds per GB: the share times the median CPU per GB above):\n";
    where << "| part | tessaro-fetch | curl |\n|---|---:|---:|\n";
    std::set<std::string> groups;
    for (const auto &[g, v] : t) groups.insert(g);
    for (const auto &[g, v] : cr) groups.insert(g);
    const double t_cpu = cpu->second.first, c_cpu = cpu->second.second;
    auto cell = [&](const std::map<std::string, double> &m, const std::string &g, double cpu) {
      auto it = m.find(g);
      const double pct = it == m.end() ? 0 : it->second;
      return Fixed(pct, 1) + "% (" + Fixed(cpu * pct / 100, 3) + " s/GB)";
    };
    for (const std::string &g : groups) {
      const bool some = (t.count(g) != 0 && t.at(g) >= 0.05) || (cr.count(g) != 0 && cr.at(g) >= 0.05);
      if (some) where << "| " << g << " | " << cell(t, g, t_cpu) << " | " << cell(cr, g, c_cpu) << " |\n";
    }
    where << "| all | " << Fixed(t_cpu, 3) << " s/GB | " << Fixed(c_cpu, 3) << " s/GB |\n";
    notes_.push_back(where.str());
  }

  void Add(const std::string &measure, const std::string &tls, const std::string &unit, const Paired &p, Goal goal,
           double target, const std::string &note = "") {
    Row r;
    r.measure = measure;
    r.tls = tls;
    r.unit = unit;
    r.tessaro = Median(p.tessaro);
    r.curl = Median(p.curl);
    r.ratio = Median(p.ratio);
    if (!p.ratio.empty()) {
      r.low = *std::min_element(p.ratio.begin(), p.ratio.end());
      r.high = *std::max_element(p.ratio.begin(), p.ratio.end());
    }
    r.goal = goal;
    r.target = target;
    r.note = note;
    if (p.ratio.size() < static_cast<size_t>(c_.pairs)) r.note += " (" + std::to_string(p.ratio.size()) + " pairs)";
    rows_.push_back(r);
  }

  Config c_;
  fs::path work_;
  std::string ca_;
  std::vector<Server> servers_;
  std::vector<Row> rows_;
  std::vector<std::string> notes_;
  std::set<std::string> driver_symbols_;
  // Median CPU seconds per GB of each download, tessaro-fetch and curl.
  std::map<std::pair<uint64_t, std::string>, std::pair<double, double>> cpu_per_gb_;
  // Median pair-by-pair CPU ratio of each download to /dev/null.
  std::map<std::pair<uint64_t, std::string>, double> cpu_ratio_;
  int failures_ = 0;
};

[[noreturn]] void Usage(const std::string &error) {
  if (!error.empty()) std::cerr << "tessaro-bench: " << error << "\n";
  std::cerr << "usage: tessaro-bench --fetch PATH [--curl PATH] [--source DIR] [--pairs N] [--quick]\n"
               "                     [--no-profile] [--driver-library BUILD/libtessaro_driver.a]\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  Config config;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) Usage(args[i] + " needs a value");
      return args[++i];
    };
    if (args[i] == "--fetch") config.fetch = value();
    else if (args[i] == "--curl") config.curl = value();
    else if (args[i] == "--source") config.source_dir = value();
    else if (args[i] == "--pairs") config.pairs = std::atoi(value().c_str());
    else if (args[i] == "--quick") config.quick = true;
    else if (args[i] == "--no-profile") config.profile = false;
    else if (args[i] == "--driver-library") config.driver_library = value();
    else Usage("unknown argument " + args[i]);
  }
  if (config.fetch.empty()) Usage("--fetch is required");
  if (config.source_dir.empty()) config.source_dir = TESSARO_SOURCE_DIR;
  if (config.driver_library.empty()) {
    // The build folder's library, beside bin/ where tessaro-fetch sits.
    const fs::path guess = fs::path(config.fetch).parent_path().parent_path() / "libtessaro_driver.a";
    if (fs::exists(guess)) config.driver_library = guess.string();
  }
  config.source_dir = fs::weakly_canonical(config.source_dir).string();
  if (config.quick) {
    config.downloads = {{"32 MiB", 32 * kMiB}, {"128 MiB", 128 * kMiB}};
    config.small_count = 200;
    config.rss_large = 128 * kMiB;
    config.profile_size = 4 * kMiB;
    if (config.pairs == 9) config.pairs = 3;
  } else {
    config.downloads = {{"256 MiB", 256 * kMiB}, {"1 GiB", 1024 * kMiB}};
  }
  if (config.pairs < 1) Usage("--pairs must be at least 1");
  for (const std::string &tool : {config.fetch, config.curl})
    if (::access(tool.c_str(), X_OK) != 0) Usage("cannot run " + tool);
  if (config.profile && (::access(config.valgrind.c_str(), X_OK) != 0 || ::access(config.annotate.c_str(), X_OK) != 0)) {
    std::cerr << "tessaro-bench: no valgrind; the profile part is skipped\n";
    config.profile = false;
  }

  InstallSignalHandlers();
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tessaro-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  int code = 0;
  try {
    Bench bench(config, work);
    bench.Run();
    if (!bench.AllRunsSucceeded()) {
      std::cerr << "tessaro-bench: some runs failed (see above)\n";
      code = 1;
    }
  } catch (const Interrupted &) {
    std::cerr << "tessaro-bench: interrupted\n";
    code = 130;
  } catch (const std::exception &e) {
    std::cerr << "tessaro-bench: " << e.what() << "\n";
    code = 1;
  }
  // TESSARO_BENCH_KEEP=1 keeps the profiles (callgrind.*, annotate.txt) for a look.
  const char *keep = std::getenv("TESSARO_BENCH_KEEP");
  if (keep != nullptr && std::string(keep) == "1") {
    std::cerr << "tessaro-bench: profiles kept in " << work << "\n";
  } else {
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }
  return code;
}
