// Inputs of zfp: files read whole and recognised by their content (binary PGM, WSQ, finger
// template), the finger position a file name gives, and the print files of a folder. Nothing
// here calls the engine; failures come back as false with a message for the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zfp {

// Largest finger template: a 21-byte prefix and the record (interface/ZelvanFinger.h).
constexpr std::size_t ZFP_MAX_TEMPLATE = 12288;
// Larger files are refused unread: a 4096 x 4096 PGM is 16 MiB.
constexpr std::uintmax_t ZFP_MAX_FILE = 64u << 20;
// Extension of the template files that `create` writes.
inline constexpr const char* ZFP_TEMPLATE_EXT = ".zft";

enum class FileKind { Pgm, Wsq, Template, Unknown };

// An 8-bit grey image, rows of width bytes, top row first.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

// Reads a whole file of at most ZFP_MAX_FILE bytes.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error);

// PGM by its magic "P5", WSQ by its start-of-image marker, a template by its first u32
// (little-endian) equal to the file's length; anything else is Unknown.
FileKind Recognise(const std::vector<unsigned char>& bytes);

// Why a file that Recognise calls Unknown cannot be read as an image: the format its first bytes
// show when it is a common one ("a PNG image, not a PGM or WSQ image"), else "not a PGM or WSQ
// image"; `templates` adds finger templates to the kinds named.
std::string UnreadKindText(const std::vector<unsigned char>& bytes, bool templates);

// How to make a file zfp reads from another image: one line naming the formats read and the
// commands that convert (ImageMagick, netpbm).
extern const char* const ZFP_CONVERT_HINT;

// A binary PGM: "P5", width, height and maxval (1..255) separated by white space, comments
// from '#' to the end of a line between them, one white-space byte, then width x height bytes
// (more are ignored). Values are scaled to 0..255 when maxval is below 255.
bool ParsePgm(const std::vector<unsigned char>& bytes, GreyImage& image, std::string& error);

// Why a file is not a usable finger template (empty text when it is well framed): its first
// u32 must give the file's length, which lies between 22 and ZFP_MAX_TEMPLATE bytes.
std::string TemplateFramingFault(const std::vector<unsigned char>& bytes);

// Finger position 1..10 that a file name gives, 0 when it gives none: the NIST card names
// fp01..fp10 (fp11 and fp12, the card's plain thumbs, give 1 and 6), and names whose stem ends
// in _NN or _NN and one letter with NN 01..10 (SD29: a001_03p is 3).
int FingerFromName(const std::string& path);

// Finger position 1..10 that a finger template file holds (record byte 5 behind the prefix),
// 0 when the file is no template or holds an unknown position.
int StoredFinger(const std::string& path);

// The finger position of a print file for a record: the one a template holds, else the one
// its name gives, else 0.
int FingerOfFile(const std::string& path);

// Whether a name ends in .pgm, .wsq or .zft (any case).
bool IsPrintName(const std::string& name);

// Whether a name ends in .zft (any case).
bool IsTemplateName(const std::string& name);

// Print files (IsPrintName, not hidden) and subfolders of a folder, each sorted by name.
bool ListFolder(const std::string& dir, std::vector<std::string>& files,
                std::vector<std::string>& folders, std::string& error);

bool IsFolder(const std::string& path);

// The last component of a path, with a '/' after a folder's name.
std::string DisplayName(const std::string& path);

} // namespace zfp
