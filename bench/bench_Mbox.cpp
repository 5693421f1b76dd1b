// Listing a mailbox: an mbox of 10 000 messages (about 100 MiB: each with a
// 10 KiB base64 attachment and some written by Python's email package as
// multipart) listed from memory by the mbox reader, beside Python's
// mailbox.mbox reading each message's From, To and Subject of the same file
// in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "preview/uPreviewMailGeneral.h"

namespace {

// The generating script, the count asserted by the Python reader and the check in BM_MboxList all
// use this value, so changing it here keeps them in step.
constexpr int MessageCount = 10000;

// Builds the mailbox once in a directory named after the process id, so parallel runs do not
// collide. Ok turns true only as the last step, so any early return leaves it false and both
// benchmarks skip.
struct TMailbox {
    std::filesystem::path Dir, Path;
    std::vector<std::uint8_t> Bytes;
    bool Ok = false;
    TMailbox()
    {
        Dir = std::filesystem::temp_directory_path() / ("velmora_bench_mbox_" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
        Path = Dir / "Inbox";
        // The 7600 random bytes become 2534 groups of four base64 characters, 10136 in all, which
        // gives the 10 KiB attachment. In Python % and * bind equally from the left, so the
        // greeting is formatted first and then repeated 20 times.
        const std::string script =
            "import mailbox, os, sys\n"
            "from email.message import EmailMessage\n"
            "box = mailbox.mbox(sys.argv[1], create=True)\n"
            "blob = os.urandom(7600)\n"
            "for i in range(" + std::to_string(MessageCount) + "):\n"
            "    m = EmailMessage()\n"
            "    m['From'] = 'Sender %d <s%d@example.org>' % (i, i)\n"
            "    m['To'] = 'Team <team@example.org>, Other <o@example.org>'\n"
            "    m['Subject'] = 'Report number %d with a =?utf-8?q?caf=C3=A9?= subject' % i\n"
            "    m.set_content('Hello,\\nthis is message %d.\\n' % i * 20)\n"
            "    m.add_attachment(blob, maintype='application', subtype='octet-stream', filename='r%d.bin' % i)\n"
            "    box.add(m)\n"
            "box.flush()\n";
        // The temporary stream closes at the end of this statement, so the script is fully on disk
        // before Python starts.
        std::ofstream(Dir / "make.py") << script;
        if (std::system(("/usr/bin/python3 '" + (Dir / "make.py").string() + "' '" + Path.string() + "'").c_str()) != 0)
            return;
        std::ifstream in(Path, std::ios::binary);
        Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The assert makes Python exit with a non-zero status on a wrong count, which keeps that
        // pass out of the peer's total.
        std::ofstream(Dir / "read.py") << "import mailbox, sys\n"
                                          "n = 0\n"
                                          "for m in mailbox.mbox(sys.argv[1], create=False):\n"
                                          "    f, t, s = m['From'], m['To'], m['Subject']\n"
                                          "    n += 1\n"
                                          "assert n == " + std::to_string(MessageCount) + "\n";
        Ok = true;
    }
    // The error_code overload reports failure without throwing, which matters in a destructor that
    // runs at process exit.
    ~TMailbox()
    {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
};

TMailbox& Mailbox()
{
    // Built on the first call, before either timing loop starts; a failed build is kept and not
    // tried again.
    static TMailbox box;
    return box;
}

void BM_MboxList(benchmark::State& AState)
{
    TMailbox& box = Mailbox();
    if (!box.Ok) {
        AState.SkipWithError("Python could not write the mailbox");
        return;
    }
    std::size_t listed = 0;
    for (auto _ : AState) {
        TMails mails;
        PreviewMailThunderbird.PreviewFile(box.Bytes, mails);
        // Sums over the iterations, because kIsRate divides the total by the whole measured time:
        // two full passes give 20000 messages.
        listed += mails.size();
        if (mails.size() != static_cast<std::size_t>(MessageCount))
            AState.SkipWithError("not every message was listed");
    }
    AState.counters["MiB"] = static_cast<double>(box.Bytes.size()) / (1 << 20);
    AState.counters["messages/s"] = benchmark::Counter(static_cast<double>(listed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MboxList)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PythonMailboxList(benchmark::State& AState)
{
    TMailbox& box = Mailbox();
    if (!box.Ok) {
        AState.SkipWithError("Python could not write the mailbox");
        return;
    }
    std::size_t listed = 0;
    const std::string cmd = "/usr/bin/python3 '" + (box.Dir / "read.py").string() + "' '" + box.Path.string() + "'";
    // Each pass times a whole process, interpreter start included. The work happens in a child, so
    // the rate needs the wall clock chosen by UseRealTime.
    for (auto _ : AState)
        if (std::system(cmd.c_str()) == 0)
            listed += MessageCount;
    AState.counters["messages/s"] = benchmark::Counter(static_cast<double>(listed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PythonMailboxList)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
