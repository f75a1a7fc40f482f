// zfp: the engine from the command line, through the public interface only. `create` makes
// finger templates from PGM or WSQ images, `check` checks template files, `verify` compares
// two records and `identify` searches probes against a folder of records. Results go to
// stdout, failures and progress to stderr; the exit status is documented in the help text.

#include "tools/zfp/ZfpInputs.h"
#include "tools/zfp/ZfpResults.h"

#include "interface/ZelvanFinger.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace zfp {
namespace {

using ZelvanFinger::FpTemplateChecker;
using ZelvanFinger::Matcher;
using ZelvanFinger::MatchingParameters;
using ZelvanFinger::TemplateCreator;

// Slot i of a Record holds finger position i + 1, so position 1 is slot 0 and position 10 is slot
// 9.
constexpr int FINGER_SLOTS = 10;
// Used by verify and identify for a record of one file that has no position. PlanOfFolder does not
// use it: unplaced prints there take the free positions instead.
constexpr int UNKNOWN_FINGER_POSITION = 2; // where a one-print record of unknown position goes
// Progress stays silent for up to 200 prints. With 250 prints it writes at 100, 200 and 250.
constexpr std::size_t PROGRESS_MIN = 200;  // more prints than this: a progress line to stderr
constexpr std::size_t PROGRESS_STEP = 100;
// Upper bound that ParseOptions accepts for --threads.
constexpr unsigned MAX_THREADS = 1024;
constexpr unsigned MAX_CANDIDATES = 5400; // a gallery holds at most 5400 records

// The defaults of the Java sample: search speed 0, rotation limits of 60 degrees, positional.
constexpr MatchingParameters DEFAULT_PARAMETERS = [] {
    // The braces value-initialise p, so every field not set below starts from that state.
    MatchingParameters p{};
    p.searchSpeed = 0;
    p.maxAngle = 60;
    p.maxAngleThumbs = 60;
    p.matchingMode = 0;
    return p;
}();
constexpr unsigned DEFAULT_THREADS = 1;
constexpr unsigned DEFAULT_CANDIDATES = 3;

// Printed by the top-level help and after an unknown or missing command word.
const char* const kUsage = "usage: zfp create [-o DIR] [--finger N] IMAGE...\n"
                           "       zfp check TEMPLATE...\n"
                           "       zfp verify [OPTIONS] PROBE GALLERY\n"
                           "       zfp identify --gallery DIR [OPTIONS] PROBE...\n"
                           "       zfp COMMAND --help\n"
                           "       zfp --version\n";

// Matches the ZFP_EXIT_* constants. "The highest of their statuses" comes from Outcome keeping the
// maximum.
const char* const kExitStatus =
    "Exit status:\n"
    "  0  every input was used\n"
    "  1  the engine refused an input (its result code and what it means are printed), or a\n"
    "     template failed its check\n"
    "  2  bad command line, or two images of `create` would write one template file (nothing\n"
    "     is written then)\n"
    "  3  a file cannot be read or written or is no PGM, WSQ or finger template; a folder is no\n"
    "     record or holds no print to read (a gallery included)\n"
    "  4  identify, positional mode: a probe has no finger position that any gallery record\n"
    "     has, so nothing was compared (its line says so)\n"
    "When several inputs fail, the highest of their statuses.\n";

// Describes the rules of PositionOf, FingerOfFile and FingerFromName in user terms. PrintHelp
// shows it for every command that takes --finger.
const char* const kPositions =
    "Finger positions (1..10; 1 and 6 the thumbs): --finger N for the prints named on the\n"
    "command line, else the position a template holds, else the file name: NIST card names\n"
    "fp01..fp10 (fp11 and fp12, the card's plain thumbs, are 1 and 6) and names ending in _NN\n"
    "or _NN and a letter (SD29 a001_03p is 3); other names give no position (0).\n"
    "Beware: every name ending in _01.._10 gives a position, whatever the digits meant:\n"
    "user101_01.pgm is position 1. In positional mode (--mode 0) only fingers at one position\n"
    "are compared, so a probe of another position finds nothing; identify then says so and\n"
    "exits 4. Give the probe's position with --finger N, or compare any finger with any\n"
    "with --mode 1.\n";

// Describes PlanOfFolder and the UNKNOWN_FINGER_POSITION fallback of verify and identify.
const char* const kRecords =
    "Records: a record is one print (binary PGM: P5, 8 bits, 500 ppi; WSQ; or a finger\n"
    "template written by `zfp create`; recognised by their content) or a folder of at most\n"
    "ten prints: its files named *.pgm, *.wsq or *.zft (other files and subfolders are not\n"
    "read). In a folder each print takes its position, and the prints without one take the\n"
    "free positions in name order; two prints at one position are refused. A one-print\n"
    "record without a position is filed at position 2 (right index).\n";

// Printed only by commands that take --mode, namely verify and identify.
const char* const kMatchingOptions =
    "  --max-angle N         rotation limit of fingers in degrees, 0..180 (default 60)\n"
    "  --max-angle-thumbs N  rotation limit of thumbs (positions 1 and 6) (default 60)\n"
    "  --mode N              0 positional, 1 finger mix, 2 slap mix, 3 hand mix (default 0)\n"
    "  --finger N            finger position of the prints named on the command line\n";

// Filled by ParseOptions. args holds the non-option words in command-line order.
struct Options {
    std::string outDir;
    std::string gallery;
    // A given --finger is 0..10, so 0 forces "unknown", which is distinct from -1, "not given".
    int finger = -1; // -1: not given
    MatchingParameters parameters = DEFAULT_PARAMETERS;
    unsigned threads = DEFAULT_THREADS;
    unsigned candidates = DEFAULT_CANDIDATES;
    bool help = false;
    // The positional arguments: images, templates, records or probes, depending on the command.
    std::vector<std::string> args;
};

// Keeps the highest exit status met and prints what failed, one line each, to stderr.
class Outcome {
public:
    // Keeping the maximum makes the exit status independent of the order of failures. For example,
    // failures with 3 and then 1 still exit 3.
    void Fail(int status, const std::string& what, const std::string& text)
    {
        std::fprintf(stderr, "zfp: %s: %s\n", what.c_str(), text.c_str());
        m_status = std::max(m_status, status);
    }
    void Refused(const std::string& what, int code)
    {
        // The text combines the engine's number and ResultText, so a user sees both.
        Fail(ZFP_EXIT_REFUSED, what, "code " + std::to_string(code) + ": " + ResultText(code));
    }
    // A file of a kind zfp does not read: what it is, then once a run how to convert it.
    void Unread(const std::string& what, const std::vector<unsigned char>& bytes, bool templates)
    {
        // The kind text is printed for each file, the conversion hint only once.
        Fail(ZFP_EXIT_INPUT, what, UnreadKindText(bytes, templates));
        if (!m_hinted) {
            std::fprintf(stderr, "zfp: %s\n", ZFP_CONVERT_HINT);
            m_hinted = true;
        }
    }
    // Raises the status without a stderr line. Callers use it when their own stdout line already
    // says what went wrong.
    void Mark(int status) { m_status = std::max(m_status, status); }
    int Status() const { return m_status; }

private:
    int m_status = ZFP_EXIT_OK;
    bool m_hinted = false;
};

// A line "zfp: <what>: n of total prints" to stderr every PROGRESS_STEP prints when there are
// more than PROGRESS_MIN.
class Progress {
public:
    // Only the pointer is kept, so what must outlive the object. All callers pass string literals.
    Progress(const char* what, std::size_t total) : m_what(what), m_total(total) {}
    void Step()
    {
        ++m_done;
        // The last line is forced at m_done == m_total, so a run of 250 ends with "250 of 250"
        // even though 250 is not a multiple of 100.
        if (m_total > PROGRESS_MIN && (m_done % PROGRESS_STEP == 0 || m_done == m_total)) {
            std::fprintf(stderr, "zfp: %s: %zu of %zu prints\n", m_what, m_done, m_total);
        }
    }

private:
    const char* m_what;
    std::size_t m_total;
    std::size_t m_done = 0;
};

// One print of a record and the finger position it takes there (1..10).
struct PlannedPrint {
    std::string path;
    // Already resolved to 1..10; MakeRecord indexes slot[position - 1] with it.
    int position;
};

// A record before its templates are made.
struct Plan {
    std::string path; // the print file or the folder
    // DisplayName of path, used in output lines and as the gallery name of a record.
    std::string name;
    std::vector<PlannedPrint> prints;
};

// A multi-finger record: the template of each finger position (slot position - 1), each
// padded with zeros to ZFP_MAX_TEMPLATE bytes, empty where the finger is absent.
struct Record {
    // Every filled slot has ZFP_MAX_TEMPLATE bytes, because TemplateOfPrint pads it. An empty slot
    // means that finger is absent.
    std::vector<unsigned char> slot[FINGER_SLOTS];

    // The pointers point into the slot vectors. The view is valid only while this Record lives and
    // its slots are not resized.
    TpTemplate View()
    {
        TpTemplate t{};
        for (int i = 0; i < FINGER_SLOTS; ++i) {
            t.finger[i] = slot[i].empty() ? nullptr : slot[i].data();
        }
        return t;
    }
};

// The three interface objects, made on first use and given back at the end.
class Engine {
public:
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    // Calls cancel for each of the three pointers, whether or not it was ever made. This ties the
    // engine objects' lifetime to this Engine.
    ~Engine()
    {
        TemplateCreator::cancel(m_creator);
        FpTemplateChecker::cancel(m_checker);
        Matcher::cancel(m_matcher);
    }

    // Made on the first call and reused afterwards. A failed create leaves null, so the next call
    // tries again.
    TemplateCreator* Creator()
    {
        if (m_creator == nullptr) {
            m_creator = TemplateCreator::create();
        }
        return m_creator;
    }
    FpTemplateChecker* Checker()
    {
        if (m_checker == nullptr) {
            m_checker = FpTemplateChecker::create();
        }
        return m_checker;
    }
    Matcher* TheMatcher()
    {
        if (m_matcher == nullptr) {
            m_matcher = Matcher::create();
        }
        return m_matcher;
    }

private:
    TemplateCreator* m_creator = nullptr;
    FpTemplateChecker* m_checker = nullptr;
    Matcher* m_matcher = nullptr;
};

// Template of an image at finger position `finger` (0 unknown), its size bytes exactly; the
// engine's result code (RESULT_NO_MEMORY when no creator can be made).
int TemplateOfImage(Engine& engine, FileKind kind, std::vector<unsigned char>& bytes,
                    const GreyImage& grey, int finger, std::vector<unsigned char>& tpl,
                    unsigned& quality)
{
    // A null creator becomes RESULT_NO_MEMORY, so callers report it like any refusal, with exit
    // status 1.
    TemplateCreator* creator = engine.Creator();
    if (creator == nullptr) {
        return ZelvanFinger::RESULT_NO_MEMORY;
    }
    unsigned size = 0;
    unsigned char q = 0;
    int code = 0;
    // A WSQ file goes to the engine as its raw bytes. Only PGM input has been decoded into grey,
    // which is left empty for WSQ.
    if (kind == FileKind::Wsq) {
        ZelvanFinger::WsqImage image{finger, static_cast<int>(bytes.size()), bytes.data()};
        code = creator->createTemplate(image, size, q);
    } else {
        ZelvanFinger::RawImage image{finger, grey.width, grey.height,
                                     const_cast<unsigned char*>(grey.pixels.data())};
        code = creator->createTemplate(image, size, q);
    }
    if (code != ZelvanFinger::RESULT_OK) {
        return code;
    }
    // The buffer gets at least ZFP_MAX_TEMPLATE bytes, and at least size, before getTemplate fills
    // it. It is then cut to size, so create writes the template's exact length.
    tpl.assign(std::max<std::size_t>(size, ZFP_MAX_TEMPLATE), 0);
    creator->getTemplate(tpl.data());
    tpl.resize(size);
    quality = q;
    return code;
}

// Whether the checker passes a well-framed template; checks a padded copy, so that the
// record's own length field cannot lead the checker past the buffer.
bool Checks(Engine& engine, const std::vector<unsigned char>& bytes)
{
    // A missing checker answers false, which callers report as a template that failed its check.
    FpTemplateChecker* checker = engine.Checker();
    if (checker == nullptr) {
        return false;
    }
    // Precondition: bytes holds at most ZFP_MAX_TEMPLATE bytes, or the copy would run past padded.
    // Both callers run TemplateFramingFault first, and it refuses longer files.
    std::vector<unsigned char> padded(ZFP_MAX_TEMPLATE, 0);
    std::copy(bytes.begin(), bytes.end(), padded.begin());
    return checker->check(padded.data());
}

// Template of a print file for a record: made from an image at `position`, or a template file
// read, framed and checked. Reports a failure and answers false.
bool TemplateOfPrint(Engine& engine, const std::string& path, int position,
                     std::vector<unsigned char>& tpl, Outcome& outcome)
{
    std::vector<unsigned char> bytes;
    std::string error;
    if (!ReadWholeFile(path, bytes, error)) {
        outcome.Fail(ZFP_EXIT_INPUT, path, error);
        return false;
    }
    const FileKind kind = Recognise(bytes);
    // A template file keeps its own content. position is not used for it, and the slot it fills
    // was chosen by the plan.
    if (kind == FileKind::Template) {
        error = TemplateFramingFault(bytes);
        if (!error.empty()) {
            outcome.Fail(ZFP_EXIT_INPUT, path, error);
            return false;
        }
        if (!Checks(engine, bytes)) {
            // Framing faults give status 3 (input), while a failed engine check gives 1 (refused),
            // matching the help's exit table.
            outcome.Fail(ZFP_EXIT_REFUSED, path, "not a well-formed, sealed finger template");
            return false;
        }
        tpl = bytes;
        tpl.resize(ZFP_MAX_TEMPLATE, 0);
        return true;
    }
    GreyImage grey;
    if (kind == FileKind::Unknown) {
        // templates is true here because a record may also be a .zft file, so the message names
        // that kind too.
        outcome.Unread(path, bytes, true);
        return false;
    }
    // WSQ files skip this step; only PGM needs decoding into grey pixels.
    if (kind == FileKind::Pgm && !ParsePgm(bytes, grey, error)) {
        outcome.Fail(ZFP_EXIT_INPUT, path, error);
        return false;
    }
    unsigned quality = 0;
    const int code = TemplateOfImage(engine, kind, bytes, grey, position, tpl, quality);
    if (code != ZelvanFinger::RESULT_OK) {
        outcome.Refused(path, code);
        return false;
    }
    tpl.resize(ZFP_MAX_TEMPLATE, 0);
    return true;
}

// The position of a print named on the command line: `forced` when given (0 and above).
int PositionOf(const std::string& path, int forced)
{
    // forced is -1 when --finger was not given. A given 0 stays 0, and callers then file the print
    // at UNKNOWN_FINGER_POSITION.
    return forced >= 0 ? forced : FingerOfFile(path);
}

Plan PlanOfFile(const std::string& path, int position)
{
    // A one-print record; position must already be 1..10.
    return Plan{path, DisplayName(path), {{path, position}}};
}

// The record a folder stands for: the prints of known position at it, the others at the free
// positions in name order. Reports a folder that is no record and answers false.
bool PlanOfFolder(const std::string& dir, Plan& plan, Outcome& outcome)
{
    // The plan is reset first, so a refused folder never keeps prints from an earlier call.
    plan = Plan{dir, DisplayName(dir), {}};
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string error;
    if (!ListFolder(dir, files, folders, error)) {
        outcome.Fail(ZFP_EXIT_INPUT, dir, error);
        return false;
    }
    // Only print files count; subfolders are ignored. A folder with 11 .pgm files is refused whole
    // rather than cut to ten.
    if (files.empty() || files.size() > FINGER_SLOTS) {
        outcome.Fail(ZFP_EXIT_INPUT, dir,
                     std::to_string(files.size()) +
                         " prints: a record folder holds 1 to 10 prints");
        return false;
    }
    // taken[p - 1] holds the file at position p. An empty string marks a free position.
    std::string taken[FINGER_SLOTS];
    std::vector<std::string> unplaced;
    for (const std::string& f : files) {
        const int p = FingerOfFile(f);
        if (p == 0) {
            unplaced.push_back(f);
            continue;
        }
        // Two files naming one position make the whole folder fail, because either could be the
        // finger meant.
        if (!taken[p - 1].empty()) {
            outcome.Fail(ZFP_EXIT_INPUT, dir,
                         "two prints at finger position " + std::to_string(p) + ": " +
                             DisplayName(taken[p - 1]) + " and " + DisplayName(f));
            return false;
        }
        taken[p - 1] = f;
    }
    std::size_t next = 0;
    // Free positions are filled in ascending order by the unplaced files in sorted order. With
    // a_01.pgm, x.pgm and y.pgm, x goes to 2 and y to 3. At most ten files means every unplaced
    // file finds a slot.
    for (int i = 0; i < FINGER_SLOTS && next < unplaced.size(); ++i) {
        if (taken[i].empty()) {
            taken[i] = unplaced[next++];
        }
    }
    // Prints come out ordered by position, which is the order Described lists them in.
    for (int i = 0; i < FINGER_SLOTS; ++i) {
        if (!taken[i].empty()) {
            plan.prints.push_back({taken[i], i + 1});
        }
    }
    return true;
}

// The record of a planned print or folder; reports the print that failed and answers false.
bool MakeRecord(Engine& engine, const Plan& plan, Record& record, Outcome& outcome,
                Progress* progress)
{
    // The loop goes on after a failed print, so every failing print of the record is reported and
    // progress still counts it.
    bool made = true;
    for (const PlannedPrint& p : plan.prints) {
        if (!TemplateOfPrint(engine, p.path, p.position, record.slot[p.position - 1], outcome)) {
            made = false;
        }
        if (progress != nullptr) {
            progress->Step();
        }
    }
    return made;
}

// "fp01.wsq (finger 1)" or "card/ (fingers 1 2 3)".
std::string Described(const Plan& plan)
{
    // Singular or plural is chosen by the number of prints.
    std::string s = plan.name + (plan.prints.size() == 1 ? " (finger" : " (fingers");
    for (const PlannedPrint& p : plan.prints) {
        s += " " + std::to_string(p.position);
    }
    return s + ")";
}

// The files named on the command line, each folder replaced by its template files (`templates`)
// or its image files. Reports a folder that cannot be listed or gives no such file.
std::vector<std::string> ExpandFolders(const std::vector<std::string>& args, bool templates,
                                       Outcome& outcome)
{
    std::vector<std::string> paths;
    for (const std::string& a : args) {
        // Non-folder arguments are kept as given, even if missing. The read failure is reported
        // later per file.
        if (!IsFolder(a)) {
            paths.push_back(a);
            continue;
        }
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::string error;
        if (!ListFolder(a, files, folders, error)) {
            outcome.Fail(ZFP_EXIT_INPUT, a, error);
            continue;
        }
        const std::size_t before = paths.size();
        for (const std::string& f : files) {
            // create keeps the .pgm and .wsq files (templates false) and check keeps the .zft
            // files (templates true). Subfolders are not descended into.
            if (IsTemplateName(f) == templates) {
                paths.push_back(f);
            }
        }
        // A folder that adds nothing is reported, but the other arguments still go on.
        if (paths.size() == before) {
            outcome.Fail(ZFP_EXIT_INPUT, a,
                         templates ? "no template (.zft file) in this folder"
                                   : "no image (.pgm or .wsq file) in this folder; other files "
                                     "are not read: convert them to PGM");
        }
    }
    return paths;
}

// The template file that `create` writes for an image: NAME.zft beside it, or in outDir.
std::filesystem::path TemplatePathOf(const std::string& image, const std::string& outDir)
{
    // "scans/a.pgm" gives "scans/a.zft". With outDir "out" it gives "out/a.zft".
    std::filesystem::path out(image);
    out.replace_extension(ZFP_TEMPLATE_EXT);
    if (!outDir.empty()) {
        out = std::filesystem::path(outDir) / out.filename();
    }
    return out;
}

// Whether two different images would write one template file (a.pgm and a.wsq in a folder,
// or equal names in two folders with -o); reports each such pair.
bool OutputsCollide(const std::vector<std::string>& paths, const std::string& outDir,
                    Outcome& outcome)
{
    std::vector<std::pair<std::string, std::string>> outputs; // (template file, image)
    for (const std::string& p : paths) {
        std::error_code ec;
        std::filesystem::path out =
            std::filesystem::weakly_canonical(TemplatePathOf(p, outDir), ec);
        if (ec) {
            out = std::filesystem::absolute(TemplatePathOf(p, outDir), ec).lexically_normal();
        }
        outputs.emplace_back(out.string(), p);
    }
    // Sorting puts equal outputs next to each other, and stable_sort keeps their command-line
    // order. Three images with one output are reported as two pairs.
    std::stable_sort(outputs.begin(), outputs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    bool collide = false;
    for (std::size_t i = 1; i < outputs.size(); ++i) {
        const auto& [out, image] = outputs[i];
        const std::string& other = outputs[i - 1].second;
        std::error_code ec;
        // A pair is not a collision when both entries name the same image, either as one string or
        // as equivalent files, such as a file given both directly and through its folder.
        if (out != outputs[i - 1].first || image == other ||
            std::filesystem::equivalent(image, other, ec)) {
            continue;
        }
        // Usage status (2), and RunCreate then writes nothing at all.
        outcome.Fail(ZFP_EXIT_USAGE, "create",
                     other + " and " + image + " would both write " +
                         TemplatePathOf(image, outDir).string() +
                         ": rename one, or make them in separate runs with -o");
        collide = true;
    }
    return collide;
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    // trunc replaces an existing template of the same name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Checking the stream after close covers failures to open, to write and to flush.
    out.close();
    return static_cast<bool>(out);
}

// Reads each file in turn, with progress under the command's name, and hands its bytes to use;
// a file that cannot be read is an input failure and is skipped.
template <class Use>
void ForEachFile(const char* command, const std::vector<std::string>& paths, Outcome& outcome,
                 Use&& use)
{
    // Progress counts every file, including those that cannot be read, so its total always matches
    // paths.
    Progress progress(command, paths.size());
    for (const std::string& path : paths) {
        progress.Step();
        std::vector<unsigned char> bytes;
        std::string error;
        if (!ReadWholeFile(path, bytes, error)) {
            outcome.Fail(ZFP_EXIT_INPUT, path, error);
            continue;
        }
        use(path, bytes);
    }
}

int RunCreate(const Options& o)
{
    Outcome outcome;
    const std::vector<std::string> paths = ExpandFolders(o.args, false, outcome);
    // Collisions are checked before the output folder is made or any file written, so a refused
    // run leaves the disk unchanged.
    if (OutputsCollide(paths, o.outDir, outcome)) {
        std::fprintf(stderr, "zfp: create: nothing written\n");
        return outcome.Status();
    }
    if (!o.outDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.outDir, ec);
        // The IsFolder check catches an outDir path that exists but is a file, where
        // create_directories makes nothing.
        if (ec || !IsFolder(o.outDir)) {
            outcome.Fail(ZFP_EXIT_INPUT, o.outDir, "cannot create the folder");
            return outcome.Status();
        }
    }
    Engine engine;
    ForEachFile(
        "create", paths, outcome, [&](const std::string& path, std::vector<unsigned char>& bytes) {
            std::string error;
            const FileKind kind = Recognise(bytes);
            GreyImage grey;
            // Templates are recognised by content, so even a renamed .zft given as .pgm is refused
            // here.
            if (kind == FileKind::Template) {
                outcome.Fail(ZFP_EXIT_INPUT, path, "already a finger template, not an image");
                return;
            }
            if (kind == FileKind::Unknown) {
                outcome.Unread(path, bytes, false);
                return;
            }
            if (kind == FileKind::Pgm && !ParsePgm(bytes, grey, error)) {
                outcome.Fail(ZFP_EXIT_INPUT, path, error);
                return;
            }
            // Only --finger or the name decides. An image holds no stored position, and 0 passes
            // "unknown" to the engine.
            const int finger = o.finger >= 0 ? o.finger : FingerFromName(path);
            std::vector<unsigned char> tpl;
            unsigned quality = 0;
            const int code = TemplateOfImage(engine, kind, bytes, grey, finger, tpl, quality);
            if (code != ZelvanFinger::RESULT_OK) {
                outcome.Refused(path, code);
                return;
            }
            const std::filesystem::path out = TemplatePathOf(path, o.outDir);
            if (!WriteFile(out.string(), tpl)) {
                outcome.Fail(ZFP_EXIT_INPUT, out.string(), "cannot write");
                return;
            }
            std::printf("%s -> %s  finger %d  %zu bytes  quality %u\n", path.c_str(),
                        out.string().c_str(), finger, tpl.size(), quality);
        });
    return outcome.Status();
}

int RunCheck(const Options& o)
{
    Outcome outcome;
    Engine engine;
    const std::vector<std::string> paths = ExpandFolders(o.args, true, outcome);
    ForEachFile("check", paths, outcome,
                [&](const std::string& path, const std::vector<unsigned char>& bytes) {
                    // Framing runs first. Without it, Checks would copy a file longer than
                    // ZFP_MAX_TEMPLATE past its buffer.
                    std::string fault = TemplateFramingFault(bytes);
                    if (fault.empty() && !Checks(engine, bytes)) {
                        fault = "not a well-formed, sealed finger template";
                    }
                    if (fault.empty()) {
                        std::printf("%s: passed\n", path.c_str());
                    } else {
                        std::printf("%s: FAILED: %s\n", path.c_str(), fault.c_str());
                        // Mark rather than Fail, since the FAILED line on stdout already carries
                        // the reason.
                        outcome.Mark(ZFP_EXIT_REFUSED);
                    }
                });
    return outcome.Status();
}

int RunVerify(const Options& o)
{
    Outcome outcome;
    // ParseOptions has already enforced exactly two arguments for verify, so args[0] and args[1]
    // exist.
    const std::string& probePath = o.args[0];
    const std::string& galleryPath = o.args[1];
    Plan plans[2];
    const bool probeFolder = IsFolder(probePath);
    const bool galleryFolder = IsFolder(galleryPath);
    // Two single prints are compared at one position: the probe's, else the gallery's.
    int single = PositionOf(probePath, o.finger);
    if (single == 0) {
        single = PositionOf(galleryPath, o.finger);
    }
    for (int i = 0; i < 2; ++i) {
        const std::string& path = o.args[i];
        if (IsFolder(path)) {
            if (!PlanOfFolder(path, plans[i], outcome)) {
                return outcome.Status();
            }
            continue;
        }
        // The shared position applies only when neither side is a folder. Otherwise a single file
        // takes its own position.
        int position = !probeFolder && !galleryFolder ? single : PositionOf(path, o.finger);
        plans[i] = PlanOfFile(path, position == 0 ? UNKNOWN_FINGER_POSITION : position);
    }
    Engine engine;
    Record records[2];
    for (int i = 0; i < 2; ++i) {
        // The probe's record is made first. If it fails, the gallery's prints are not read.
        if (!MakeRecord(engine, plans[i], records[i], outcome, nullptr)) {
            return outcome.Status();
        }
    }
    Matcher* matcher = engine.TheMatcher();
    if (matcher == nullptr) {
        outcome.Refused("verify", ZelvanFinger::RESULT_NO_MEMORY);
        return outcome.Status();
    }
    MatchingParameters parameters = o.parameters;
    TpTemplate probe = records[0].View();
    TpTemplate gallery = records[1].View();
    double similarity = 0;
    // verify_record reads the records through the views. records must stay alive until it returns.
    const int code = matcher->verify_record(parameters, probe, gallery, similarity);
    if (code != ZelvanFinger::RESULT_OK) {
        outcome.Refused(plans[0].name + " vs " + plans[1].name, code);
        return outcome.Status();
    }
    std::printf("%s vs %s: similarity %.4f\n", Described(plans[0]).c_str(),
                Described(plans[1]).c_str(), similarity);
    return outcome.Status();
}

// The finger positions of a record as bits: position p is bit p - 1.
unsigned PositionBits(const Plan& plan)
{
    unsigned bits = 0;
    for (const PlannedPrint& p : plan.prints) {
        // Position p sets bit p - 1: positions 1, 4 and 6 give 1 + 8 + 32 = 41.
        bits |= 1u << (p.position - 1);
    }
    return bits;
}

// "2" or "1 4 6": the positions of a bit set.
std::string PositionList(unsigned bits)
{
    std::string s;
    for (int p = 1; p <= FINGER_SLOTS; ++p) {
        // The reverse of PositionBits: 41 gives "1 4 6".
        if ((bits & 1u << (p - 1)) != 0) {
            s += (s.empty() ? "" : " ") + std::to_string(p);
        }
    }
    return s;
}

// The enrolled records: names[id - 1] names the record of identifier id; positions holds the
// bits of every finger position some record has.
struct Gallery {
    // The index rule holds because an identifier is made from names.size() + 1 and a name is
    // pushed only after insertRecord succeeds.
    std::vector<std::string> names;
    unsigned positions = 0;
};

// Enrols every record of the gallery folder under the identifiers 1, 2, ... Records that fail
// are reported and left out; a folder that gives no record is a failure.
bool EnrolGallery(Engine& engine, Matcher& matcher, const std::string& dir, Gallery& gallery,
                  Outcome& outcome)
{
    std::vector<std::string>& names = gallery.names;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string error;
    // An empty error means ListFolder was never reached, so the path is no folder.
    if (!IsFolder(dir) || !ListFolder(dir, files, folders, error)) {
        outcome.Fail(ZFP_EXIT_INPUT, dir, error.empty() ? "not a folder" : error);
        return false;
    }
    std::vector<Plan> plans;
    std::size_t prints = 0;
    // Top-level files come first, one record each, with no position mapped to 2. Subfolder records
    // follow, so identifiers number files before folders.
    for (const std::string& f : files) {
        const int p = FingerOfFile(f);
        plans.push_back(PlanOfFile(f, p == 0 ? UNKNOWN_FINGER_POSITION : p));
        ++prints;
    }
    for (const std::string& f : folders) {
        Plan plan;
        // A subfolder that is no record is reported by PlanOfFolder and left out. Its prints do
        // not count toward progress.
        if (PlanOfFolder(f, plan, outcome)) {
            prints += plan.prints.size();
            plans.push_back(plan);
        }
    }
    Progress progress("gallery", prints);
    for (const Plan& plan : plans) {
        Record record;
        if (!MakeRecord(engine, plan, record, outcome, &progress)) {
            continue;
        }
        std::string id = std::to_string(names.size() + 1);
        TpTemplate t = record.View();
        // The identifier is the record's 1-based enrolment number, so a refusal does not create a
        // gap in the numbers.
        const int code = matcher.insertRecord(id, t);
        if (code != ZelvanFinger::RESULT_OK) {
            outcome.Refused(plan.path, code);
            // A full gallery stops enrolment, since every later record would be refused too.
            if (code == ZelvanFinger::RESULT_GALLERY_FULL) {
                break;
            }
            continue;
        }
        names.push_back(plan.name);
        gallery.positions |= PositionBits(plan);
    }
    // The count is printed even when it is zero, before the failure below.
    std::printf("gallery %s: %zu record%s\n", dir.c_str(), names.size(),
                names.size() == 1 ? "" : "s");
    if (names.empty()) {
        outcome.Fail(ZFP_EXIT_INPUT, dir,
                     plans.empty() ? "no print (.pgm, .wsq or .zft file) and no record folder: "
                                     "nothing to search"
                                   : "no record could be enrolled: nothing to search");
        return false;
    }
    return true;
}

// Whether, in positional mode, a probe has no finger position that any gallery record has: no
// finger pair can then be compared. Says so on the probe's line, with the ways out.
bool SharesNoPosition(const Options& o, const Plan& probe, const Gallery& gallery, Outcome& outcome)
{
    const unsigned bits = PositionBits(probe);
    // Only positional mode (0) needs a shared position. A probe at 3 against a gallery with 1 and
    // 2 gives 4 & 3 = 0 and is stopped here.
    if (o.parameters.matchingMode != 0 || (bits & gallery.positions) != 0) {
        return false;
    }
    std::printf("%s: 0 candidates: no gallery record has a finger at the probe's position%s %s "
                "(the gallery's: %s); compare any finger with any with --mode 1, or give the "
                "probe's position with --finger N\n",
                probe.name.c_str(), probe.prints.size() == 1 ? "" : "s", PositionList(bits).c_str(),
                PositionList(gallery.positions).c_str());
    // Status 4 by Mark, because the stdout line already explains it.
    outcome.Mark(ZFP_EXIT_NO_SHARED_POSITION);
    return true;
}

int RunIdentify(const Options& o)
{
    Outcome outcome;
    Engine engine;
    // The matcher is made before enrolment, because the gallery lives inside it. The same matcher
    // must search the probes.
    Matcher* matcher = engine.TheMatcher();
    if (matcher == nullptr) {
        outcome.Refused("identify", ZelvanFinger::RESULT_NO_MEMORY);
        return outcome.Status();
    }
    Gallery gallery;
    if (!EnrolGallery(engine, *matcher, o.gallery, gallery, outcome)) {
        return outcome.Status();
    }
    const std::vector<std::string>& names = gallery.names;
    for (const std::string& path : o.args) {
        Plan plan;
        if (IsFolder(path)) {
            if (!PlanOfFolder(path, plan, outcome)) {
                continue;
            }
        } else {
            const int p = PositionOf(path, o.finger);
            plan = PlanOfFile(path, p == 0 ? UNKNOWN_FINGER_POSITION : p);
        }
        Record record;
        // SharesNoPosition runs only for a record that was made, so a probe is never reported
        // twice.
        if (!MakeRecord(engine, plan, record, outcome, nullptr) ||
            SharesNoPosition(o, plan, gallery, outcome)) {
            continue;
        }
        MatchingParameters parameters = o.parameters;
        TpTemplate probe = record.View();
        std::vector<ZelvanFinger::candidates_string> found;
        // o.threads and o.candidates are already in the ranges ParseOptions allows.
        const int code =
            matcher->identify_record(parameters, probe, o.threads, o.candidates, found);
        if (code != ZelvanFinger::RESULT_OK) {
            outcome.Refused(path, code);
            continue;
        }
        std::printf("%s: %zu candidate%s\n", plan.name.c_str(), found.size(),
                    found.size() == 1 ? "" : "s");
        for (std::size_t r = 0; r < found.size(); ++r) {
            // Identifiers from EnrolGallery map back to record names. An identifier that does not
            // parse or is out of range gives 0 or too large, and is printed as it stands.
            const unsigned long long id = std::strtoull(found[r].id.c_str(), nullptr, 10);
            const std::string& name = id >= 1 && id <= names.size() ? names[id - 1] : found[r].id;
            std::printf("  %2zu  %.4f  %s\n", r + 1, static_cast<double>(found[r].score),
                        name.c_str());
        }
    }
    return outcome.Status();
}

struct Command {
    const char* name;
    const char* synopsis;
    // The spaces at both ends let Takes match whole option words.
    const char* options; // the options it takes, each between spaces
    // ParseOptions checks the argument count against these two bounds. SIZE_MAX means no upper
    // limit.
    std::size_t minArgs;
    std::size_t maxArgs;
    int (*run)(const Options&);
};

// Main matches the command word exactly against name, so the order of rows does not matter.
const Command kCommands[] = {
    {"create",
     "usage: zfp create [-o DIR] [--finger N] IMAGE...\n"
     "Makes the finger template of each image (PGM or WSQ; a folder stands for its .pgm and\n"
     ".wsq files) and writes it as NAME.zft beside the image, or into DIR. Prints one line\n"
     "per image: the template file, its finger position, size in bytes and quality (0..100).\n"
     "  -o DIR        write the templates into DIR (made when missing)\n"
     "  --finger N    finger position 0..10 stored in the templates (0 unknown)\n",
     " -o --finger ", 1, SIZE_MAX, RunCreate},
    {"check",
     "usage: zfp check TEMPLATE...\n"
     "Tells of each file (a folder stands for its .zft files) whether it holds a\n"
     "well-formed, sealed finger template: one line each, \"passed\" or \"FAILED\" and why.\n",
     " ", 1, SIZE_MAX, RunCheck},
    {"verify",
     "usage: zfp verify [OPTIONS] PROBE GALLERY\n"
     "Compares two records and prints their similarity, 0..1. Each is one print or a folder\n"
     "of up to ten prints; two single prints are compared at one position (the probe's, else\n"
     "the gallery's), whatever the other's name gives.\n",
     " --max-angle --max-angle-thumbs --mode --finger ", 2, 2, RunVerify},
    {"identify",
     "usage: zfp identify --gallery DIR [OPTIONS] PROBE...\n"
     "Enrols every record of DIR (each print file is a one-print record, each subfolder a\n"
     "record of up to ten prints), then searches each probe (a print or a folder) and prints\n"
     "its candidates best first: rank, similarity 0..1, record name.\n"
     "  --gallery DIR         the folder of records (required)\n"
     "  --speed N             speed level of the search (default 0)\n"
     "  --threads N           work slots of the search; 0 all processors (default 1)\n"
     "  --candidates N        candidates per probe, 1..5400 (default 3)\n",
     " --gallery --speed --threads --candidates --max-angle --max-angle-thumbs --mode --finger ", 1,
     SIZE_MAX, RunIdentify},
};

bool Takes(const Command& c, const std::string& option)
{
    // The surrounding spaces stop prefix matches: " --max-angle " is not found inside "
    // --max-angle-thumbs ".
    return std::strstr(c.options, (" " + option + " ").c_str()) != nullptr;
}

bool ParseNumber(const char* text, long long min, long long max, long long& value)
{
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    // The whole text must be a number in range: "12x", "" and a value that sets ERANGE all fail.
    return end != text && *end == '\0' && errno == 0 && value >= min && value <= max;
}

// Reads the options and arguments after the command word; false with a message on a bad one.
bool ParseOptions(const Command& c, int argc, char** argv, Options& o, std::string& error)
{
    bool optionsDone = false;
    // argv[2] is the first word after the command. A lone "-" and any word not starting with '-'
    // are arguments.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsDone || a.size() < 2 || a[0] != '-') {
            o.args.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsDone = true;
            continue;
        }
        // --help returns at once, so the argument count and --gallery checks are skipped for it.
        if (a == "--help" || a == "-h") {
            o.help = true;
            return true;
        }
        if (!Takes(c, a)) {
            error = "unknown option " + a;
            return false;
        }
        if (i + 1 >= argc) {
            error = a + " needs a value";
            return false;
        }
        // The next word is always taken as the value, even if it starts with '-': "--finger
        // --mode" fails as a bad number.
        const char* v = argv[++i];
        long long n = 0;
        bool ok = true;
        if (a == "-o") {
            o.outDir = v;
        } else if (a == "--gallery") {
            o.gallery = v;
        } else if (a == "--finger") {
            ok = ParseNumber(v, 0, FINGER_SLOTS, n);
            o.finger = static_cast<int>(n);
        } else if (a == "--threads") {
            ok = ParseNumber(v, 0, MAX_THREADS, n);
            o.threads = static_cast<unsigned>(n);
        } else if (a == "--candidates") {
            ok = ParseNumber(v, 1, MAX_CANDIDATES, n);
            o.candidates = static_cast<unsigned>(n);
        } else {
            // Only options that Takes allowed reach this branch. Any value in int range is stored,
            // and the help's ranges are not checked here.
            ok = ParseNumber(v, INT32_MIN, INT32_MAX, n);
            int& field = a == "--speed"       ? o.parameters.searchSpeed
                         : a == "--max-angle" ? o.parameters.maxAngle
                         : a == "--mode"      ? o.parameters.matchingMode
                                              : o.parameters.maxAngleThumbs;
            field = static_cast<int>(n);
        }
        if (!ok) {
            error = "bad value for " + a + ": " + v;
            return false;
        }
    }
    if (o.args.size() < c.minArgs || o.args.size() > c.maxArgs) {
        error = "wrong number of arguments";
        return false;
    }
    // Only identify takes --gallery, so only identify requires it.
    if (Takes(c, "--gallery") && o.gallery.empty()) {
        error = "--gallery DIR is required";
        return false;
    }
    return true;
}

void PrintHelp(const Command& c)
{
    std::printf("%s", c.synopsis);
    // verify and identify take --mode and get all three help texts. create takes only --finger and
    // gets the positions, and check gets only the exit table.
    if (Takes(c, "--mode")) {
        std::printf("%s\n%s\n%s", kMatchingOptions, kPositions, kRecords);
    } else if (Takes(c, "--finger")) {
        std::printf("\n%s", kPositions);
    }
    std::printf("\n%s", kExitStatus);
}

int Main(int argc, char** argv)
{
    // No command word gives an empty word, which falls through to the usage text with exit 2 and
    // no "unknown command" line.
    const std::string word = argc >= 2 ? argv[1] : "";
    if (word == "--version") {
        std::printf("zfp with libzelvanfp %s\n", ZelvanFinger::getVersion());
        return ZFP_EXIT_OK;
    }
    if (word == "--help" || word == "-h" || word == "help") {
        std::printf("zfp: finger templates, verification and identification with libzelvanfp "
                    "%s\n\n%s\n%s",
                    ZelvanFinger::getVersion(), kUsage, kExitStatus);
        return ZFP_EXIT_OK;
    }
    for (const Command& c : kCommands) {
        if (word != c.name) {
            continue;
        }
        Options o;
        std::string error;
        if (!ParseOptions(c, argc, argv, o, error)) {
            const char* synopsis = c.synopsis;
            // strcspn limits the output to the synopsis's first line, the usage line.
            std::fprintf(stderr, "zfp %s: %s\n%.*s\n(zfp %s --help tells more)\n", c.name,
                         error.c_str(), static_cast<int>(std::strcspn(synopsis, "\n")), synopsis,
                         c.name);
            return ZFP_EXIT_USAGE;
        }
        if (o.help) {
            PrintHelp(c);
            return ZFP_EXIT_OK;
        }
        return c.run(o);
    }
    std::fprintf(stderr, "%s%s",
                 word.empty() ? "" : ("zfp: unknown command " + word + "\n").c_str(), kUsage);
    return ZFP_EXIT_USAGE;
}

} // namespace
} // namespace zfp

// The one guard of the tool: what the standard library throws (memory) ends it with status 1.
int main(int argc, char** argv)
{
    // Only std::exception is caught. Its text is printed and the run ends with status 1.
    try {
        return zfp::Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zfp: %s\n", e.what());
        return zfp::ZFP_EXIT_REFUSED;
    }
}
