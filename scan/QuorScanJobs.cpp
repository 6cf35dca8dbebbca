// QuorScanJobs: the scan of the tokenizer command's files on threads. Each
// file is scanned whole by one thread with a copy of the table; the output
// of a file is written straight through once the file is next in order, and
// set aside before that, in pooled buffers and past them in a temporary
// file, so that it comes out in the order of the files with memory bounded
// whatever the files.

#include "QuorScanJobs.h"

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <streambuf>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuorUtf8Group.h"

namespace quor::scan {
namespace {

// ---- Output in the order of the files

// Buffers for output set aside before its file's turn. A thread's buffer,
// once full, is handed over whole and the thread goes on in a spare one, so
// output set aside is never copied: copied into pooled chunks instead, two
// thirds of the output of -j 3 went through memcpy into memory that then
// was only written out (4 % more instructions, and the stores missed the
// cache). Buffers come back once written and serve later files; their
// memory is kept to the end. A string grown per file instead was copied at
// every doubling and took fresh memory for most files: -j 15 over the
// benchmark's headers took 28,000 page faults and grew the heaps some 850
// times, and each growth changes the process's mappings, which stops every
// thread taking a page fault.
class BufferPool {
 public:
  static constexpr size_t kChunk = 64 * 1024;             // a buffer is handed over at this size
  static constexpr size_t kBuffer = kChunk + kChunk / 4;  // with room for the line that passed it

  // An empty buffer with room for kBuffer bytes.
  std::string get() {
    {
      std::lock_guard<std::mutex> lock(m);
      if (!spare.empty()) {
        std::string b = std::move(spare.back());
        spare.pop_back();
        return b;
      }
    }
    std::string b;
    b.reserve(kBuffer);  // outside the lock: growing the heap may wait
    return b;
  }
  // Takes the buffers back, empty; one grown by a very long token is freed.
  void put(std::vector<std::string>& bufs) noexcept {
    if (bufs.empty()) return;
    std::lock_guard<std::mutex> lock(m);
    for (std::string& b : bufs) {
      if (b.capacity() > 4 * kBuffer) continue;
      b.clear();
      try {
        spare.push_back(std::move(b));
      } catch (...) {
        // Not kept: freed with bufs.
      }
    }
    bufs.clear();
  }
  // A temporary file's output could not be read back (errno error).
  void lost(int error) noexcept { lostError.store(error, std::memory_order_relaxed); }
  // The errno of output lost so, or 0.
  int lostOutput() const { return lostError.load(std::memory_order_relaxed); }

 private:
  std::mutex m;
  std::vector<std::string> spare;
  std::atomic<int> lostError{0};
};

// Output past a file's hold (see Sink), set aside in a temporary file that
// has no name, so that nothing is left behind however the process ends.
// A file taken out of order holds all its output until its turn: waiting
// for the turn once the hold is full would keep its thread idle meanwhile
// (a large file near the end of a list of 7,000 headers, taken early and
// waiting for every file before it, left -j 3 the speed of two threads).
class Spill {
 public:
  Spill() = default;
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;
  ~Spill() { reset(); }
  void swap(Spill& other) noexcept {
    std::swap(fd, other.fd);
    std::swap(bytes, other.bytes);
  }

  bool empty() const { return bytes == 0; }
  // Appends b; false, with nothing appended, when no temporary file can be
  // made or written (the disk is full, no directory for it).
  bool add(const std::string& b) {
    if (fd < 0 && (fd = makeFile()) < 0) return false;
    for (size_t done = 0; done < b.size();) {
      const ssize_t n = ::pwrite(fd, b.data() + done, b.size() - done,
                                 static_cast<off_t>(bytes + static_cast<long long>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // what was written past bytes is never read
      done += static_cast<size_t>(n);
    }
    bytes += static_cast<long long>(b.size());
    return true;
  }
  // Writes the bytes to standard output and empties the file; the errno of
  // a failed read, else 0.
  int write() {
    int error = 0;
    if (bytes > 0) {
      std::unique_ptr<char[]> buf(new (std::nothrow) char[kRead]);
      if (buf == nullptr) error = ENOMEM;
      for (long long at = 0; error == 0 && at < bytes;) {
        const size_t want = static_cast<size_t>(std::min<long long>(kRead, bytes - at));
        const ssize_t n = ::pread(fd, buf.get(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          error = n < 0 ? errno : EIO;
          break;
        }
        std::fwrite(buf.get(), 1, static_cast<size_t>(n), stdout);
        at += n;
      }
    }
    reset();
    return error;
  }

 private:
  static constexpr size_t kRead = 256 * 1024;

  // In TMPDIR, else /tmp: an unnamed file, or a named one removed at once.
  static int makeFile() {
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
#ifdef O_TMPFILE
    const int t = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (t >= 0) return t;
#endif
    std::string name = dir + "/QuorScan-XXXXXX";
    const int f = ::mkostemp(&name[0], O_CLOEXEC);
    if (f >= 0) ::unlink(name.c_str());
    return f;
  }
  void reset() noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
    bytes = 0;
  }

  int fd = -1;
  long long bytes = 0;
};

// Output set aside, as the buffers it was written in, then what a
// temporary file holds past them.
class Held {
 public:
  explicit Held(BufferPool& pool) : pool(&pool) {}
  Held(Held&& other) noexcept : pool(other.pool), bufs(std::move(other.bufs)), bytes(other.bytes) {
    other.bufs.clear();
    other.bytes = 0;
    spill.swap(other.spill);
  }
  Held& operator=(Held&&) = delete;
  ~Held() { pool->put(bufs); }
  void swap(Held& other) noexcept {
    std::swap(pool, other.pool);
    bufs.swap(other.bufs);
    std::swap(bytes, other.bytes);
    spill.swap(other.spill);
  }

  // Keeps out's bytes in out's own buffer and gives out a spare one.
  void take(std::string& out) {
    bufs.reserve(bufs.size() + 1);
    std::string spare = pool->get();
    bytes += out.size();
    bufs.push_back(std::move(out));
    out = std::move(spare);
  }
  // Sets out's bytes aside in the temporary file, after those held before;
  // false when that cannot be done.
  bool spillOut(const std::string& out) { return spill.add(out); }
  bool spilling() const { return !spill.empty(); }
  // Writes the bytes and gives the buffers back.
  void write() {
    for (const std::string& b : bufs) std::fwrite(b.data(), 1, b.size(), stdout);
    pool->put(bufs);
    bytes = 0;
    if (!spill.empty()) {
      const int error = spill.write();
      if (error != 0) pool->lost(error);
    }
  }
  // The bytes held in memory.
  size_t size() const { return bytes; }

 private:
  BufferPool* pool;
  std::vector<std::string> bufs;
  size_t bytes = 0;
  Spill spill;
};

// What one finished run of files leaves to be written.
struct Finished {
  explicit Finished(BufferPool& pool) : held(pool) {}
  size_t files = 1;      // the run's files, from its index on
  Held held;             // its output not yet written
  std::string small;     // or, when it was short, the whole of it
  std::string problem;   // the message of its last file, empty when it was read whole
  int status = kOk;      // the exit status its problem asks for
  size_t bytes() const { return held.size() + small.size(); }
};

// ---- Progress

// Files and bytes scanned and the rate, on standard error when it is a
// terminal, once a run has taken a second: one line rewritten in place a
// few times a second and cleared at the end, never in the output. The
// messages of files go through say(), which clears the line first.
class Progress {
 public:
  explicit Progress(size_t total) : total(total) {}
  ~Progress() { stop(); }
  void start() {
    if (::isatty(STDERR_FILENO) != 1) return;
    try {
      thread = std::thread([this] { run(); });
    } catch (...) {
      // No progress, the scan goes on.
    }
  }
  void stop() {
    if (!thread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(m);
      stopping = true;
    }
    cv.notify_all();
    thread.join();
  }
  void addBytes(long long n) { bytes.fetch_add(n, std::memory_order_relaxed); }
  void addFiles(size_t n) { files.fetch_add(n, std::memory_order_relaxed); }
  void say(const std::string& message) {
    std::lock_guard<std::mutex> lock(m);
    if (shown) std::fputs("\r\033[K", stderr);
    shown = false;
    std::fprintf(stderr, "QuorScan: %s\n", message.c_str());
  }

 private:
  void run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    std::unique_lock<std::mutex> lock(m);
    if (cv.wait_for(lock, std::chrono::seconds(1), [&] { return stopping; })) return;
    do {
      const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
      const double mib = static_cast<double>(bytes.load(std::memory_order_relaxed)) / (1 << 20);
      std::fprintf(stderr, "\rQuorScan: %zu of %zu files, %.1f MiB, %.1f MiB/s\033[K",
                   files.load(std::memory_order_relaxed), total, mib, mib / seconds);
      std::fflush(stderr);
      shown = true;
    } while (!cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return stopping; }));
    if (shown) std::fputs("\r\033[K", stderr);
  }

  const size_t total;
  std::atomic<size_t> files{0};
  std::atomic<long long> bytes{0};
  std::mutex m;  // standard error and what follows
  std::condition_variable cv;
  bool stopping = false;
  bool shown = false;  // the line is on the terminal
  std::thread thread;
};

// Chooses the files to start and writes their output in the order given.
// The file next in order writes straight through; a file finished early
// leaves its output here, and whoever finishes the file next in order writes
// it too, so no thread waits for another to wake up.
//
// Files start in order, but a large file (see setSizes) starts early, once
// the bytes of the files before it that are not started yet are few enough
// for the other threads to scan while it is scanned: it then comes to its
// turn about when it is done, and holds its own output meanwhile. Started
// in its turn instead, the others would run ahead of it and hold theirs,
// as many times over as there are other threads; started at once, a large
// file near the end of the list would hold its output for the whole run.
// The file next in order always comes first, so it never waits for a
// thread and every other file gets its turn. At most half the threads scan
// files taken out of order, and the others keep the files in order going.
// With --count nothing is written but the files' messages, so the large
// files start first, the largest first, and the run does not end waiting
// for one of them.
//
// Small files are taken in runs of consecutive files (see takeRun), which
// are scanned one after the other by one thread and written as one: each
// file taken and finished on its own took the lock twice, and over 5,000
// one-line files on 15 threads the threads mostly waited for one another
// on it. A file with a message ends its run's output, so that the message
// comes right after it; the files after it go out as a run of their own.
//
// Memory stays bounded whatever the files: a file holds at most Sink::kHold
// bytes in memory before its turn (the rest goes to a temporary file), and
// no file is started while the finished ones hold `budget` bytes, or while
// it is `ahead` places past the one being written (a large file may be
// further ahead; there are few).
class OrderedOutput {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // 8 MiB a thread, 64 MiB at least. While one long file is the next to be
  // written the others keep finishing files, and on 15 threads a flat 64 MiB
  // runs out before the benchmark's largest header is done (traced: 14
  // threads waited 12 ms for it).
  static size_t budgetFor(size_t threads) {
    const size_t perThread = size_t(8) << 20;
    return std::max(size_t(64) << 20, std::min(threads, kNone / 2 / perThread) * perThread);
  }

  OrderedOutput(const std::vector<std::string>& files, size_t threads, Progress& progress)
      : progress(progress),
        total(files.size()),
        threads(threads),
        ahead(256 * threads),
        budget(budgetFor(threads)),
        started(files.size()) {
    // Standard input is read by one file at a time, in order: a later "-"
    // waits for its turn, and so reads where the earlier ones stopped.
    for (size_t i = 0; i < files.size(); ++i)
      if (files[i] == "-") {
        if (firstStdin != kNone) laterStdin.push_back(i);
        else firstStdin = i;
      }
  }

  // The file sizes, -1 where unknown (standard input, pipes, devices), and
  // the threads running. Files of more than kRunBytes are large: with
  // output they start early, each when the bytes before it not yet started
  // are no more than its own times the other threads; with anyOrder (no
  // output) they start first, the largest first.
  void setSizes(const std::vector<long long>& sizes, size_t running, bool anyOrder) {
    std::vector<size_t> list;
    std::vector<unsigned long long> before(sizes.size() + 1, 0);
    unsigned long long largest = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      const unsigned long long size = sizes[i] < 0 ? 0 : static_cast<unsigned long long>(sizes[i]);
      before[i + 1] = before[i] + size;
      if (size > kRunBytes && !isStdin(i)) {
        list.push_back(i);
        largest = std::max(largest, size);
      }
    }
    if (anyOrder)
      std::stable_sort(list.begin(), list.end(),
                       [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    std::vector<long long> copy(sizes);
    std::lock_guard<std::mutex> lock(m);
    large.swap(list);
    bytesBefore.swap(before);
    fileSizes.swap(copy);
    largestSize = largest;
    others = std::max<size_t>(1, running - 1);
    firstAnyOrder = anyOrder;
    earlyMax = anyOrder ? running : std::max<size_t>(1, running / 2);
    cv.notify_all();
  }

  // The next files to scan, from the index returned on, count of them (more
  // than one only when they are small); kNone when every file is taken.
  // Blocks while none may start. early is set when the file is taken out of
  // order.
  size_t start(bool& early, size_t& count) {
    std::unique_lock<std::mutex> lock(m);
    count = 1;
    for (;;) {
      while (next < total && taken(next)) ++next;
      if (next == total) return kNone;
      early = false;
      while (nextLarge < large.size() && taken(large[nextLarge])) ++nextLarge;
      if (firstAnyOrder && nextLarge < large.size()) {
        early = true;
        ++earlyRunning;
        return take(large[nextLarge]);
      }
      if (next == written) return takeRun(next, count);  // the file next in order comes first
      const bool room = held < budget;
      if (earlyRunning < earlyMax && room) {
        const size_t due = dueLarge();
        if (due != kNone) {
          early = true;
          ++earlyRunning;
          return take(due);
        }
      }
      if ((firstAnyOrder || (next < written + ahead && room)) && !isLaterStdin(next))
        return takeRun(next, count);
      cv.wait(lock);
    }
  }
  // True when file i is the next to be written.
  // Called after every buffer's worth of output, so it takes no lock.
  bool isCurrent(size_t i) { return written.load(std::memory_order_acquire) == i; }
  // Blocks until file i is the next to be written.
  void waitForTurn(size_t i) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return written == i; });
  }
  // The f.files files from i on are done: written now if i is next, else
  // kept for the thread that writes the files before them. early: they were
  // taken out of order.
  void finish(size_t i, bool early, Finished f) {
    std::unique_lock<std::mutex> lock(m);
    if (early) {
      --earlyRunning;
      cv.notify_all();
    }
    held += f.bytes();
    pending.emplace(i, std::move(f));
    if (writing || i != written) return;
    writing = true;
    for (auto it = pending.begin(); it != pending.end() && it->first == written;
         it = pending.begin()) {
      Finished next = std::move(it->second);
      pending.erase(it);
      lock.unlock();
      size_t bytes = next.bytes();
      emit(next);
      lock.lock();
      held -= bytes;
      written.store(written.load() + next.files, std::memory_order_release);
      cv.notify_all();
    }
    writing = false;
  }

  BufferPool pool;      // before pending, which gives its buffers back
  int status = kOk;     // the largest status of a file's problem

 private:
  bool taken(size_t i) const { return started[i]; }
  // The largest file of large, not started, that is due to start: the
  // bytes from next to it are no more than its own times the other
  // threads. kNone when none is.
  size_t dueLarge() const {
    const unsigned long long from = bytesBefore[next];
    size_t best = kNone;
    for (size_t k = nextLarge; k < large.size(); ++k) {
      const size_t i = large[k];
      const unsigned long long gap = bytesBefore[i] - from;
      if (gap > largestSize * others) break;  // none after it is due either
      if (taken(i)) continue;
      const unsigned long long size = bytesBefore[i + 1] - bytesBefore[i];
      if (gap <= size * others &&
          (best == kNone || size > bytesBefore[best + 1] - bytesBefore[best]))
        best = i;
    }
    return best;
  }
  size_t take(size_t i) {
    started[i] = true;
    return i;
  }
  // Takes file i and, when it is small, the small files right after it, up
  // to kRunFiles files or kRunBytes bytes; count is set to the files taken.
  // Before the sizes are known (they are found while the first files are
  // scanned, and on a long list of small files that takes about as long as
  // the whole scan) a run is a share of the files left small enough that
  // every thread gets several. Standard input, and once the sizes are known
  // a file of unknown size (a pipe, a device), is taken on its own.
  size_t takeRun(size_t i, size_t& count) {
    started[i] = true;
    count = 1;
    if (isStdin(i)) return i;
    const bool sized = !fileSizes.empty();
    unsigned long long bytes = 0;
    if (sized) {
      if (fileSizes[i] < 0 || static_cast<unsigned long long>(fileSizes[i]) > kRunBytes) return i;
      bytes = static_cast<unsigned long long>(fileSizes[i]);
    }
    const size_t most = sized ? kRunFiles : std::min(kRunFiles, (total - i) / (threads * 8));
    while (count < most) {
      const size_t j = i + count;
      if (j >= total || taken(j) || isStdin(j)) break;
      if (sized) {
        const long long size = fileSizes[j];
        if (size < 0 || bytes + static_cast<unsigned long long>(size) > kRunBytes) break;
        bytes += static_cast<unsigned long long>(size);
      }
      started[j] = true;
      ++count;
    }
    return i;
  }
  static constexpr size_t kRunFiles = 64;
  static constexpr unsigned long long kRunBytes = 64 * 1024;
  bool isLaterStdin(size_t i) const {
    return std::binary_search(laterStdin.begin(), laterStdin.end(), i);
  }
  bool isStdin(size_t i) const { return i == firstStdin || isLaterStdin(i); }

  // Only the thread in the writer's part gets here, one file at a time.
  void emit(Finished& f) {
    f.held.write();
    std::fwrite(f.small.data(), 1, f.small.size(), stdout);
    progress.addFiles(f.files);
    if (!f.problem.empty()) {
      std::fflush(stdout);
      progress.say(f.problem);
      status = std::max(status, f.status);
    }
  }

  Progress& progress;
  const size_t total;     // files
  const size_t threads;   // that scan them
  const size_t ahead;     // files that may be started past the one being written:
                          // it bounds the finished files kept, budget their bytes
  const size_t budget;    // bytes the finished files may hold before no file starts
  size_t earlyMax = 0;    // files taken out of order that may be scanned at once
  std::vector<bool> started;       // by index (under m)
  size_t firstStdin = kNone;       // the first "-"
  std::vector<size_t> laterStdin;  // every "-" but the first, in order
  std::mutex m;
  std::condition_variable cv;
  size_t next = 0;                     // no file before it is left to start
  std::vector<size_t> large;           // the large files: in order, or the largest first
  std::vector<long long> fileSizes;    // as setSizes had them, empty before
  std::vector<unsigned long long> bytesBefore;  // by index: bytes of the files before
  unsigned long long largestSize = 0;  // of the files in large
  size_t others = 1;                   // threads but one
  bool firstAnyOrder = false;          // large files start first, the largest first
  size_t nextLarge = 0;                // none before it in large is left to start
  size_t earlyRunning = 0;             // files taken out of order not finished yet
  std::map<size_t, Finished> pending;  // finished runs not yet written, by first index
  std::atomic<size_t> written{0};      // files written so far: the next in order (set under m)
  size_t held = 0;                     // bytes of output in pending
  bool writing = false;                // a thread is writing finished files
};

// The output of one file while it is scanned. Tokens go to the thread's
// buffer; once the file is next in order it writes straight through. Before
// that it sets full buffers aside, kHold bytes in memory and the rest in a
// temporary file, so that no thread waits for a turn (only when no
// temporary file can be written does it wait for its turn).
class Sink {
 public:
  static constexpr size_t kHold = 4 * 1024 * 1024;

  // out: the thread's buffer, empty, kept from file to file.
  Sink(OrderedOutput& order, size_t index, std::string& out)
      : order(order), index(index), out(out), held(order.pool) {}
  std::string& buffer() { return out; }
  // Called after each token: writes or sets aside a full buffer.
  void maybeWrite() {
    if (out.size() < BufferPool::kChunk) return;
    if (!current && order.isCurrent(index)) current = true;
    if (!current) {
      if (setAside()) return;
      order.waitForTurn(index);
      current = true;
    }
    held.write();
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  }
  // Before the input makes the scan wait: writes what the file has scanned
  // when it is its turn, so that a pipe's tokens appear as they come. False
  // when it is not its turn yet.
  bool flushIfCurrent() {
    if (!current && order.isCurrent(index)) current = true;
    if (!current) return false;
    held.write();
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
    std::fflush(stdout);
    return true;
  }
  // Hands what is not written yet to f; false when memory ran out and
  // output was lost. A file next in order writes it itself; a short one is
  // copied whole to f.small, so that it holds its bytes rather than a buffer.
  bool take(Finished& f) {
    bool whole = true;
    if (current || order.isCurrent(index)) {
      held.write();
      std::fwrite(out.data(), 1, out.size(), stdout);
    } else if (held.spilling()) {
      // After the temporary file's bytes, so in it too.
      if (!held.spillOut(out)) {
        order.waitForTurn(index);
        held.write();
        std::fwrite(out.data(), 1, out.size(), stdout);
      }
    } else {
      try {
        if (held.size() == 0 && out.size() < BufferPool::kChunk / 2)
          f.small = out;
        else
          held.take(out);
      } catch (...) {
        whole = false;
      }
    }
    out.clear();
    f.held.swap(held);
    return whole;
  }

 private:
  // Sets the full buffer aside: in memory up to kHold, then in the
  // temporary file. False when it could not be.
  bool setAside() {
    if (!held.spilling() && held.size() < kHold) {
      held.take(out);
      return true;
    }
    if (!held.spillOut(out)) return false;
    out.clear();
    return true;
  }

  OrderedOutput& order;
  size_t index;
  bool current = false;
  std::string& out;  // the tokens not yet written or set aside
  Held held;         // full buffers set aside before the file's turn
};

// ---- Scanning

struct Job {
  Job(const Options& o, size_t threads)
      : o(o), progress(o.files.size()), order(o.files, threads, progress) {}
  const Options& o;
  Progress progress;
  OrderedOutput order;
  Counts counts;  // --count: the totals

  void addCounts(const Counts& c) {
    std::lock_guard<std::mutex> lock(countsLock);
    for (const auto& n : c) counts[n.first] += n.second;
  }

  // The threads begin once all of them are made: making a thread changes the
  // process's mappings, which waits for the page faults of the threads
  // already scanning (traced: the last one began up to 12 ms late).
  void awaitBegin() {
    std::unique_lock<std::mutex> lock(beginLock);
    beginCv.wait(lock, [&] { return begun; });
  }
  void begin() {
    std::lock_guard<std::mutex> lock(beginLock);
    begun = true;
    beginCv.notify_all();
  }

 private:
  std::mutex countsLock;
  std::mutex beginLock;
  std::condition_variable beginCv;
  bool begun = false;
};

// ---- Input

// Reads a descriptor for the file stream, through an istream: a pipe, a
// terminal or a socket, whose reads may wait, and any input whose byte
// offsets are wanted from the UTF-8 stream.
//
// Before a read that would wait it has the file's output written, when it
// is that file's turn (a file before it may still be scanning: then it
// looks again every 100 ms), so `tail -f log | QuorScan RULES -` shows the
// tokens of each line as the line comes rather than at the end.
//
// With keep it holds the bytes read until byteOffset() is past them: the
// UTF-8 stream's tokenOffset() counts characters, and the text between two
// tokens (ignored tokens) is seen by no one else.
class Input : public std::streambuf {
 public:
  Input(int fd, bool keep, Sink& sink) : fd(fd), keep(keep), sink(sink), buf(new char[kBuf]) {}

  int error = 0;  // errno of a failed read, 0 when none failed

  // The byte offset of the character at index chars among the characters
  // that CQuorUtf8Stream decodes from these bytes; chars never decreases
  // from call to call, and the stream has decoded that character already.
  long long byteOffset(long long chars) {
    while (charsAt < chars) {
      const size_t i = static_cast<size_t>(bytesAt - keptBase);
      if (i >= kept.size()) break;
      bytesAt += sequenceLength(i);
      ++charsAt;
    }
    // Forget what lies behind, in steps large enough to keep it linear.
    const size_t behind = static_cast<size_t>(bytesAt - keptBase);
    if (behind > kBuf && behind > kept.size() / 2) {
      kept.erase(0, behind);
      keptBase = bytesAt;
    }
    return bytesAt;
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 0) == 0) {  // the read would wait
      const bool written = sink.flushIfCurrent();
      if (::poll(&p, 1, written ? -1 : 100) != 0) break;
    }
    ssize_t n;
    do {
      n = ::read(fd, buf.get(), kBuf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      if (n < 0) error = errno;
      return traits_type::eof();
    }
    if (keep) kept.append(buf.get(), static_cast<size_t>(n));
    setg(buf.get(), buf.get(), buf.get() + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr size_t kBuf = 64 * 1024;

  // Bytes of the character that starts at kept[i], by CQuorUtf8Stream's
  // rules.
  size_t sequenceLength(size_t i) const {
    return utf8Group(reinterpret_cast<const unsigned char*>(kept.data()), i, kept.size());
  }

  const int fd;
  const bool keep;
  Sink& sink;
  std::unique_ptr<char[]> buf;
  std::string kept;        // bytes read from keptBase on (with keep)
  long long keptBase = 0;  // offset of kept[0]
  long long charsAt = 0;   // byteOffset() has reached this character ...
  long long bytesAt = 0;   // ... which starts at this byte
};

// The message of errnum; strerror() may share its buffer between threads.
std::string errorText(int errnum) { return std::error_code(errnum, std::generic_category()).message(); }

struct Problem {
  std::string message;  // empty when the file was scanned whole
  int status = kOk;
};

// Why the table stopped the scan, at the place the scanner gives: right
// after the token whose group switch failed.
Problem tableFailure(const std::string& path, quor::CQuorScanner& s) {
  long line = 0, col = 0;
  const int why = s.scanFailure(line, col);
  if (why == quor::SCN_FAIL_OutOfMemory) return {path + ": out of memory", kUnusable};
  std::string token = s.getTokenID(s.tokenNumber(), s.tokenGroup());
  externalName(token);
  std::string group = s.getGroupID(s.tokenGroup());
  externalName(group);
  std::string cause = "the table stops the scan after token " + token + " (group " + group + "): ";
  if (why == quor::SCN_FAIL_EmptyGroupStack)
    cause += "it pops the group stack, which is empty";
  else if (why == quor::SCN_FAIL_NoSuchGroup)
    cause += "it switches to a group the table does not have";
  else
    cause += "a step of the scan failed";
  return {path + ":" + std::to_string(line) + ":" + std::to_string(col) + ": " + cause,
          kTableFailed};
}

// Scans one file with a fresh copy of the table (a scan leaves group and
// pattern state behind; the copy shares the table's byte rows, and copies
// are made on many threads at once from the one loaded table, which none of
// them changes), adding its tokens to counts with --count.
Problem scanFile(const Options& o, const quor::CQuorScanner& table, const std::string& path,
                 Sink& sink, Counts& counts, Progress& progress) {
  const bool isStdin = path == "-";
  const int fd = isStdin ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {path + ": " + errorText(errno), kFileFailed};
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{isStdin ? -1 : fd};
  struct stat st;
  const bool waits = ::fstat(fd, &st) == 0 &&
                     (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode));
  const bool offsets = o.offset && o.utf8 && !o.count;
  std::unique_ptr<Input> input;
  std::unique_ptr<std::istream> inputStream;
  std::unique_ptr<quor::CQuorFileStream> file;
  if (waits || offsets) {
    input = std::make_unique<Input>(fd, offsets, sink);
    inputStream = std::make_unique<std::istream>(input.get());
    file = std::make_unique<quor::CQuorFileStream>(*inputStream, path);
  } else {
    file = std::make_unique<quor::CQuorFileStream>(fd, path);
  }
  quor::CQuorScanner scanner(table);
  quor::CQuorUtf8Stream decoded(*file);
  quor::CQuorStream* stream = o.utf8 ? static_cast<quor::CQuorStream*>(&decoded) : file.get();
  Formatter format(o.format, o.offset, path);
  scanner.scanStream(stream);
  std::string name, bytes;
  std::wstring wide;
  long long counted = 0;  // bytes given to progress
  for (unsigned n = 0;; ++n) {
    if (!scanner.nextToken()) return tableFailure(path, scanner);
    if (scanner.eos()) break;
    if ((n & 4095) == 0) {
      const long long at = file->offset();
      progress.addBytes(at - counted);
      counted = at;
    }
    bool read = o.utf8 ? scanner.currentToken(name, wide) : scanner.currentToken(name, bytes);
    if (!read) return {path + ": a token the table does not name", kTableFailed};
    // Called for every token, so that the bytes kept for it stay few.
    const long long at = !o.offset ? 0 : offsets ? input->byteOffset(scanner.tokenOffset())
                                                 : scanner.tokenOffset();
    externalName(name);
    if (!o.skip.empty() && o.skip.count(name) != 0) continue;
    if (o.count) {
      ++counts[name];
      continue;
    }
    if (o.utf8) {
      bytes.clear();
      quor::CQuorUtf8Stream::encode(wide, bytes);
    }
    format.token(sink.buffer(), scanner.getLine(), scanner.getCol(), at, name, bytes,
                 o.utf8 ? &wide : nullptr);
    sink.maybeWrite();
  }
  progress.addBytes(file->offset() - counted);
  if (input != nullptr && input->error != 0)
    return {path + ": " + errorText(input->error), kFileFailed};
  if (file->failed()) return {path + ": " + file->getError(), kFileFailed};
  if (file->endedAtNul())
    return {path + ": NUL byte at offset " + std::to_string(file->offset()) +
                "; the rest of the file is not scanned",
            kFileFailed};
  return Problem();
}

// Ends the process when memory runs out where the order of the output cannot
// be kept, as main() would, rather than let the exception end it.
[[noreturn]] void outOfMemory() {
  std::fflush(stdout);
  std::fputs("QuorScan: out of memory\n", stderr);
  std::_Exit(kUnusable);
}

void worker(Job& job, const quor::CQuorScanner& table) noexcept {
  // The output buffer of every file this thread scans, made before the start
  // so that the thread's heap is made while no thread scans yet.
  const size_t kBuffer = BufferPool::kBuffer;
  std::string out;
  try {
    out.reserve(kBuffer);
  } catch (...) {
  }
  job.awaitBegin();
  try {
    // --count: the tokens of every file this thread scans. Sums do not
    // depend on the order of the files, so no file keeps counts of its own.
    Counts counts;
    for (;;) {
      bool early = false;
      size_t count = 1;
      size_t i = job.order.start(early, count);
      if (i == OrderedOutput::kNone) break;
      // The files taken go out as one unless one has a message: that one
      // ends the run written so far, so the message comes after its output,
      // and the files after it go out as another.
      for (const size_t end = i + count; i < end;) {
        const size_t first = i;
        Sink sink(job.order, first, out);
        Finished f(job.order.pool);
        while (i < end && f.problem.empty()) {
          const std::string& path = job.o.files[i++];
          try {
            Problem p = scanFile(job.o, table, path, sink, counts, job.progress);
            f.problem.swap(p.message);
            f.status = p.status;
          } catch (...) {
            f.problem = path + ": out of memory";
            f.status = kUnusable;
          }
        }
        f.files = i - first;
        if (!sink.take(f) && f.problem.empty()) {
          f.problem = job.o.files[i - 1] + ": out of memory";
          f.status = kUnusable;
        }
        job.order.finish(first, early, std::move(f));
      }
      if (out.capacity() > 4 * kBuffer) std::string().swap(out);  // after a very long token
    }
    job.addCounts(counts);
  } catch (...) {
    outOfMemory();
  }
}

}  // namespace

// This thread scans too.
int scanFiles(const Options& o, const quor::CQuorScanner& scanner, Counts& counts) {
  unsigned threads = std::max<size_t>(1, std::min<size_t>(o.jobs, o.files.size()));
  Job job(o, threads);
  std::vector<std::thread> pool;
  try {
    pool.reserve(threads);
    for (unsigned t = 1; t < threads; ++t)
      pool.emplace_back(worker, std::ref(job), std::cref(scanner));
  } catch (...) {
    // Fewer threads than asked for: the ones there take every file.
  }
  // Tokens written to the same terminal would be torn by the line.
  if (o.count || ::isatty(STDOUT_FILENO) != 1) job.progress.start();
  job.begin();
  size_t running = pool.size() + 1;
  if (running > 1 && o.files.size() > running) {
    // While the others begin, this thread finds the sizes of the files.
    try {
      std::vector<long long> sizes(o.files.size(), -1);
      // stat() itself: std::filesystem::file_size() took a fifth longer.
      for (size_t i = 0; i < o.files.size(); ++i) {
        struct stat st;
        if (o.files[i] != "-" && ::stat(o.files[i].c_str(), &st) == 0 && S_ISREG(st.st_mode))
          sizes[i] = static_cast<long long>(st.st_size);
      }
      job.order.setSizes(sizes, running, o.count);
    } catch (...) {
      // Without sizes the files start in order.
    }
  }
  worker(job, scanner);
  for (std::thread& t : pool) t.join();
  job.progress.stop();
  counts.swap(job.counts);
  if (const int error = job.order.pool.lostOutput()) {
    std::fflush(stdout);
    job.progress.say("output set aside in a temporary file could not be read back: " +
                     errorText(error));
    return std::max(job.order.status, kWriteFailed);
  }
  return job.order.status;
}

}  // namespace quor::scan
