// The text of every public result code of interface/ZelvanFinger.h, one table.

#include "tools/zfp/ZfpResults.h"

#include "interface/ZelvanFinger.h"

namespace zfp {
namespace {

// One row of the table: an engine result code and the text zfp prints for it.
struct CodeText {
    int code;
    const char* text;
};

using namespace ZelvanFinger;

// The codes are compared by value. The table is searched in order, so if two constants had one
// value, the earlier row's text would win.
const CodeText kCodeTexts[] = {
    {RESULT_OK, "success"},
    {RESULT_NO_MEMORY, "out of memory"},
    {RESULT_IMAGE_TOO_LARGE, "image wider or higher than 4096 pixels"},
    {RESULT_BAD_IMAGE, "bad image: empty, too small or without contrast"},
    {RESULT_EXTRACTION_FAILED, "no template could be made from this image"},
    {RESULT_BAD_FINGER, "finger position above 10"},
    {RESULT_WSQ_INSTANCE, "the WSQ decoder cannot be created (out of memory)"},
    {RESULT_WSQ_GUARD, "corrupt WSQ data"},
    {RESULT_WSQ_DECODE, "the WSQ data cannot be decoded"},
    {RESULT_MATCH_FAILED, "the comparison failed"},
    {RESULT_BAD_TEMPLATE, "a finger template was rejected as malformed"},
    {RESULT_NOTHING_TO_COMPARE,
     "no finger pair to compare: the records share no finger position (try --mode 1)"},
    {RESULT_BAD_PARAMETERS, "matching parameters out of range"},
    {RESULT_ACCEL_CODE_1, "internal failure of the search (accelerator code 1)"},
    {RESULT_BAD_ACCELERATOR, "internal failure of the search (malformed search key)"},
    {RESULT_ACCEL_CODE_9, "internal failure of the search (accelerator code 9)"},
    {RESULT_ACCEL_TOO_LARGE,
     "a finger's search key is too large: the template has too many minutiae"},
    {RESULT_NO_ACCELERATOR, "no finger of the record gives a search key"},
    {RESULT_DUPLICATE_ID, "identifier already in the gallery"},
    {RESULT_ACCEL_FAILED, "the search failed (an empty gallery, or memory)"},
    {RESULT_GALLERY_FULL, "the gallery already holds 5400 records"},
    {RESULT_ID_NOT_FOUND, "identifier not in the gallery"},
    {RESULT_MATCH_CODE_436, "internal failure of the comparison (code -436)"},
    {RESULT_EXCEPTION, "unexpected failure inside the engine"},
};

} // namespace

// Searches the table linearly and returns the first row whose code matches. Any code not in the
// table gets a fixed text, so callers can always print the result without a null check.
const char* ResultText(int code)
{
    for (const CodeText& c : kCodeTexts) {
        if (c.code == code) {
            return c.text;
        }
    }
    return "unknown result code";
}

} // namespace zfp
