// Reading and recognising the files zfp is given, the finger position rule of file names and
// the listing of folders. Answers false (or a fault text) with a message; never throws for a
// bad file.

#include "tools/zfp/ZfpInputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace zfp {
namespace {

namespace fs = std::filesystem;

// Together with the next byte, this marks a WSQ file: Recognise checks the first two bytes of a
// file against the pair.
constexpr unsigned char WSQ_MARKER = 0xFF;
constexpr unsigned char WSQ_START_OF_IMAGE = 0xA0;
// Templates start with this many bytes before the record. TemplateFramingFault refuses any file of
// this length or shorter.
constexpr std::size_t TEMPLATE_PREFIX = 21;
// StoredFinger reads the bytes up to and including this index, so it reads 27 bytes. It needs a
// file longer than this index.
constexpr std::size_t TEMPLATE_FINGER = TEMPLATE_PREFIX + 5; // the record's finger position
constexpr unsigned long PGM_MAX_FIELD = 1000000;             // far above any side the engine takes
// Finger positions run from 1 to this value. Any name or stored byte outside that range gives 0.
constexpr int FINGER_POSITIONS = 10;

// Builds the value least significant byte first, so the bytes 10 00 00 00 give 16. The caller must
// supply at least four readable bytes.
std::uint32_t InLe32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Each character goes through unsigned char before tolower, because a negative char would be
// outside tolower's range. Only ASCII letters change under the default locale.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The file name without its last extension and without folders: "cards/a001_03p.pgm" gives
// "a001_03p".
std::string Stem(const std::string& path)
{
    return fs::path(path).stem().string();
}

// Reads one header field of a PGM at pos: white space and comments skipped, then decimal
// digits up to PGM_MAX_FIELD.
bool PgPickField(const std::vector<unsigned char>& b, std::size_t& pos, unsigned long& value)
{
    // Skips white space, then a '#' comment up to the line end, and repeats. This handles any mix,
    // such as "\n# note\n  640". A '#' is treated as a comment only where a field could start.
    for (;;) {
        while (pos < b.size() && std::isspace(b[pos]) != 0) {
            ++pos;
        }
        if (pos < b.size() && b[pos] == '#') {
            while (pos < b.size() && b[pos] != '\n' && b[pos] != '\r') {
                ++pos;
            }
            continue;
        }
        break;
    }
    // A field must begin with a digit, so a sign, a letter or the end of the bytes ends the header
    // as malformed.
    if (pos >= b.size() || std::isdigit(b[pos]) == 0) {
        return false;
    }
    value = 0;
    while (pos < b.size() && std::isdigit(b[pos]) != 0) {
        value = value * 10 + (b[pos] - '0');
        // The check runs after each digit, so the value never exceeds ten times PGM_MAX_FIELD plus
        // nine. An over-long number like "99999999999" is refused before it could overflow.
        if (value > PGM_MAX_FIELD) {
            return false;
        }
        ++pos;
    }
    return true;
}

// Two decimal digits at s[at] and s[at + 1], as a number (-1 when they are not digits).
int TwoDigits(const std::string& s, std::size_t at)
{
    // at + 1 must be a valid index. TwoDigits("fp7", 1) gives -1 because only one character
    // follows.
    if (at + 1 >= s.size() || std::isdigit(static_cast<unsigned char>(s[at])) == 0 ||
        std::isdigit(static_cast<unsigned char>(s[at + 1])) == 0) {
        return -1;
    }
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// Leading bytes of the image formats users most often hand over instead of PGM or WSQ.
struct Magic {
    const char* bytes;
    std::size_t size;
    const char* name;
};

// The bytes are compared as a prefix of the file, and the first entry that matches names the
// format. Entries of length 2 need only two leading bytes.
const Magic kOtherFormats[] = {
    {"\x89PNG", 4, "a PNG image"},   {"\xFF\xD8\xFF", 3, "a JPEG image"},
    {"II*\0", 4, "a TIFF image"},    {"MM\0*", 4, "a TIFF image"},
    {"BM", 2, "a BMP image"},        {"GIF8", 4, "a GIF image"},
    {"P2", 2, "a plain (text) PGM"}, {"P3", 2, "a PPM colour image"},
    {"P6", 2, "a PPM colour image"}, {"P1", 2, "a PBM bitmap"},
    {"P4", 2, "a PBM bitmap"},
};

} // namespace

// Printed at most once per run, by Outcome::Unread, after the first file of a kind zfp does not
// read.
const char* const ZFP_CONVERT_HINT =
    "only binary PGM (P5, 8-bit grey, 500 ppi) and WSQ images are read; make a PGM with "
    "ImageMagick "
    "(convert in.png -colorspace Gray -depth 8 out.pgm) or netpbm (anytopnm in.png | ppmtopgm "
    ">out.pgm)";

// A file shorter than an entry cannot match that entry. For example, a PNG gives "a PNG image, not
// a PGM or WSQ image".
std::string UnreadKindText(const std::vector<unsigned char>& bytes, bool templates)
{
    const std::string kinds =
        templates ? "not a PGM, WSQ or finger template" : "not a PGM or WSQ image";
    for (const Magic& m : kOtherFormats) {
        if (bytes.size() >= m.size &&
            std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(m.size),
                       reinterpret_cast<const unsigned char*>(m.bytes))) {
            return std::string(m.name) + ", " + kinds;
        }
    }
    return kinds;
}

// The size is known before reading, so a file over ZFP_MAX_FILE is refused without allocating for
// it. A missing path fails at file_size, and its error text comes from the system.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error)
{
    std::error_code ec;
    // Checked first, because a folder would otherwise give a less clear error.
    if (fs::is_directory(path, ec)) {
        error = "is a folder, not a file";
        return false;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        error = "cannot read: " + ec.message();
        return false;
    }
    if (size > ZFP_MAX_FILE) {
        // ZFP_MAX_FILE >> 20 turns bytes into MiB, so 64 << 20 is reported as 64.
        error = "larger than " + std::to_string(ZFP_MAX_FILE >> 20) + " MiB: not a print";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    // The buffer is sized from the earlier file_size. A file that shrinks before the read makes
    // the read fail, and the result is "cannot read".
    bytes.assign(static_cast<std::size_t>(size), 0);
    if (!in ||
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        error = "cannot read";
        return false;
    }
    return true;
}

// The order decides: the "P5" magic is tried first, then the WSQ marker, and only then the length
// rule. So a file starting with "P5" is always taken as a PGM.
FileKind Recognise(const std::vector<unsigned char>& bytes)
{
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '5') {
        return FileKind::Pgm;
    }
    if (bytes.size() >= 2 && bytes[0] == WSQ_MARKER && bytes[1] == WSQ_START_OF_IMAGE) {
        return FileKind::Wsq;
    }
    // A template is recognised when its first u32 equals the file's own size. An 8-byte file
    // starting 08 00 00 00 counts as a Template here, and TemplateFramingFault then refuses it as
    // too short.
    if (bytes.size() >= 4 && InLe32(bytes.data()) == bytes.size()) {
        return FileKind::Template;
    }
    return FileKind::Unknown;
}

// The caller must have seen "P5" at bytes 0 and 1, since pos starts after them.
bool ParsePgm(const std::vector<unsigned char>& bytes, GreyImage& image, std::string& error)
{
    std::size_t pos = 2; // after "P5"
    unsigned long width = 0;
    unsigned long height = 0;
    unsigned long maxval = 0;
    // After "P5" comes white space, then three fields, then one more white-space byte, so "P5 4 2
    // 255\n" parses with pos ending on the '\n'.
    if (pos >= bytes.size() || std::isspace(bytes[pos]) == 0 || !PgPickField(bytes, pos, width) ||
        !PgPickField(bytes, pos, height) || !PgPickField(bytes, pos, maxval) ||
        pos >= bytes.size() || std::isspace(bytes[pos]) == 0) {
        error = "not a binary PGM: bad header";
        return false;
    }
    if (maxval == 0 || maxval > 255) {
        error = "not an 8-bit PGM: maxval " + std::to_string(maxval);
        return false;
    }
    // Only one white-space byte is skipped. A pixel value that looks like white space therefore
    // stays pixel data.
    ++pos; // the one white-space byte before the pixels
    // Both sides are at most 1,000,000, so the product fits in unsigned long long. pos is at most
    // bytes.size() here, so the subtraction cannot wrap.
    const unsigned long long need = static_cast<unsigned long long>(width) * height;
    if (need > bytes.size() - pos) {
        error = "truncated PGM: " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels declared, " + std::to_string(bytes.size() - pos) + " bytes present";
        return false;
    }
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                        bytes.begin() + static_cast<std::ptrdiff_t>(pos + need));
    // This rescales to 0..255 with rounding, and values above maxval are clamped. With maxval 15,
    // 15 becomes (3825 + 7) / 15 = 255 and 7 becomes (1785 + 7) / 15 = 119.
    if (maxval < 255) {
        for (unsigned char& v : image.pixels) {
            const unsigned long scaled =
                (std::min<unsigned long>(v, maxval) * 255 + maxval / 2) / maxval;
            v = static_cast<unsigned char>(scaled);
        }
    }
    return true;
}

// The size bounds are checked before the length field, so InLe32 always has four bytes to read.
std::string TemplateFramingFault(const std::vector<unsigned char>& bytes)
{
    if (bytes.size() <= TEMPLATE_PREFIX) {
        return "not a finger template: " + std::to_string(bytes.size()) + " bytes";
    }
    if (bytes.size() > ZFP_MAX_TEMPLATE) {
        return "not a finger template: longer than " + std::to_string(ZFP_MAX_TEMPLATE) + " bytes";
    }
    const std::uint32_t length = InLe32(bytes.data());
    if (length != bytes.size()) {
        return "not a finger template: its length field gives " + std::to_string(length) +
               " bytes, the file holds " + std::to_string(bytes.size());
    }
    return std::string();
}

// The stem is lower-cased, so "FP07" and "a001_03P" are read like their lower-case forms.
int FingerFromName(const std::string& path)
{
    std::string stem = Lower(Stem(path));
    // 1. NIST card: the stem ends in fpNN.
    if (stem.size() >= 4 && stem.compare(stem.size() - 4, 2, "fp") == 0) {
        const int n = TwoDigits(stem, stem.size() - 2);
        // fp11 maps to position 1 and fp12 to position 6.
        if (n == 11 || n == 12) {
            return n == 11 ? 1 : 6;
        }
        return n >= 1 && n <= FINGER_POSITIONS ? n : 0;
    }
    // 2. The stem ends in _NN or _NN and one letter.
    if (!stem.empty() && std::isalpha(static_cast<unsigned char>(stem.back())) != 0) {
        stem.pop_back();
    }
    if (stem.size() >= 3 && stem[stem.size() - 3] == '_') {
        const int n = TwoDigits(stem, stem.size() - 2);
        return n >= 1 && n <= FINGER_POSITIONS ? n : 0;
    }
    return 0;
}

// Unlike TemplateFramingFault, this reads only the head of the file. It takes the length field and
// the size limits as proof of a template, without running the checker.
int StoredFinger(const std::string& path)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    unsigned char head[TEMPLATE_FINGER + 1] = {};
    std::ifstream in(path, std::ios::binary);
    // The short-circuit order matters: the read is tried only when the size is in range, and
    // InLe32 runs only after the 27 bytes arrived.
    if (ec || size <= TEMPLATE_FINGER || size > ZFP_MAX_TEMPLATE ||
        !in.read(reinterpret_cast<char*>(head), sizeof head) || InLe32(head) != size) {
        return 0;
    }
    // A stored 0 also gives 0, so FingerOfFile then falls back to the name.
    return head[TEMPLATE_FINGER] <= FINGER_POSITIONS ? head[TEMPLATE_FINGER] : 0;
}

int FingerOfFile(const std::string& path)
{
    const int stored = StoredFinger(path);
    return stored != 0 ? stored : FingerFromName(path);
}

// Only the last extension counts: "a.pgm.bak" is not a print, while "A.PGM" is one.
bool IsPrintName(const std::string& name)
{
    const std::string ext = Lower(fs::path(name).extension().string());
    return ext == ".pgm" || ext == ".wsq" || ext == ZFP_TEMPLATE_EXT;
}

bool IsTemplateName(const std::string& name)
{
    return Lower(fs::path(name).extension().string()) == ZFP_TEMPLATE_EXT;
}

// Both lists are cleared first, so a failed listing never mixes with an earlier call's results.
bool ListFolder(const std::string& dir, std::vector<std::string>& files,
                std::vector<std::string>& folders, std::string& error)
{
    files.clear();
    folders.clear();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // increment(ec) reports errors instead of throwing. An error stops the loop, and the function
    // then fails with the lists partly filled.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Names starting with '.' are skipped, which leaves out hidden entries.
        if (name.empty() || name[0] == '.') {
            continue;
        }
        std::error_code kind;
        // The entry's own error code is ignored. An entry whose type cannot be read counts as no
        // folder and is kept only if its name is a print name.
        if (it->is_directory(kind)) {
            folders.push_back(it->path().string());
        } else if (IsPrintName(name)) {
            files.push_back(it->path().string());
        }
    }
    if (ec) {
        error = "cannot list the folder: " + ec.message();
        return false;
    }
    // The sort compares full path strings byte by byte, so "B.pgm" comes before "a.pgm". This
    // order is the "name order" in which folder prints take free positions.
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    return true;
}

bool IsFolder(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// "scans/" has no file name, so its parent path "scans" is used and a folder gives "scans/".
// "a/b.pgm" gives "b.pgm".
std::string DisplayName(const std::string& path)
{
    fs::path p(path);
    if (!p.has_filename()) {
        p = p.parent_path(); // "dir/" names dir
    }
    const std::string name = p.filename().string();
    return IsFolder(path) ? name + "/" : name;
}

} // namespace zfp
