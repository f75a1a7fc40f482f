// Public native interface of the engine library: the three interface classes of namespace
// ZelvanFinger with their factories, the plain structures that cross the library's edge,
// and the public result codes (0 success, small positive codes for failures). Installed as
// <zelvanfp/ZelvanFinger.h>: it includes nothing of the project.
//
// Objects. Every object comes from its interface's static create (null when it cannot be
// made: test for it) and goes back with cancel, which deletes it and nulls the pointer.
//
// Ownership and buffers. Everything passed in is borrowed for the duration of one call; the
// engine keeps nothing of it except what insertRecord copies. A finger template is a byte
// buffer whose first four bytes (u32, little-endian) state its length, and every reader of
// templates (check, verify_record on both sides, insertRecord, identify_record) keeps one
// rule: the stated length is the buffer's length and no byte past it is read. A stated length
// below 92 (the smallest well-formed template) or above 12,288, or one that is not the length
// the record inside gives itself plus the 21-byte prefix, is refused before anything past it
// is read: check answers false, the matcher 11. So a buffer must hold at least the four length
// bytes and at least the length they state; a longer buffer is fine (bytes past the stated
// length are never read). A RawImage must hold m_width x m_height bytes.
//
// Threads. The engine starts no thread and runs on the caller's thread. One object is used by
// one thread at a time; distinct objects may run on distinct threads at once in any mix (the
// engine keeps its process-wide tables consistent itself), and an identification works from
// any thread of an OpenMP team and leaves the caller's OpenMP settings as they were.
#pragma once

#ifndef ZF_EXPORT
#define ZF_EXPORT __attribute__((visibility("default")))
#endif

#include <cstdint>
#include <string>
#include <vector>

// One multi-finger record: finger[i] is the finger template of finger position i + 1 (a
// 21-byte prefix, then the record; 92 to 12288 bytes, its first four bytes its length; see
// Ownership and buffers), null where the finger is absent.
struct TpTemplate {
    unsigned char* finger[10];
};

// Finger position; 1 and 6 are the thumbs, 0 is an unknown finger.
enum FINGERS : std::int32_t {
    FINGER_UNKNOWN = 0,
    FINGER_RIGHT_THUMB = 1,
    FINGER_RIGHT_INDEX = 2,
    FINGER_RIGHT_MIDDLE = 3,
    FINGER_RIGHT_RING = 4,
    FINGER_RIGHT_LITTLE = 5,
    FINGER_LEFT_THUMB = 6,
    FINGER_LEFT_INDEX = 7,
    FINGER_LEFT_MIDDLE = 8,
    FINGER_LEFT_RING = 9,
    FINGER_LEFT_LITTLE = 10,
};

namespace ZelvanFinger {

// Public result code: what every int-returning operation answers. Which operation answers
// which code is listed with each operation below.
using ResultCode = int;

constexpr int RESULT_OK = 0;
constexpr int RESULT_NO_MEMORY = 2;           // an allocation failed; free memory, retry
constexpr int RESULT_IMAGE_TOO_LARGE = 3;     // width or height above 4096 (or negative)
constexpr int RESULT_BAD_IMAGE = 4;           // empty, null, too small or flat image: recapture
constexpr int RESULT_EXTRACTION_FAILED = 5;   // any other extraction failure: recapture
constexpr int RESULT_BAD_FINGER = 6;          // finger position above 10 or negative
constexpr int RESULT_WSQ_INSTANCE = 7;        // WSQ decoder instance cannot be created
constexpr int RESULT_WSQ_GUARD = 8;           // WSQ guard-value mismatch: damaged stream
constexpr int RESULT_WSQ_DECODE = 9;          // any other WSQ decoder failure: not WSQ or damaged
constexpr int RESULT_MATCH_FAILED = 10;       // any other 1:1 comparison failure (see verify)
constexpr int RESULT_BAD_TEMPLATE = 11;       // a finger template was rejected: not a template,
                                              // truncated or altered; create it again
constexpr int RESULT_NOTHING_TO_COMPARE = 12; // no finger pair to compare
constexpr int RESULT_BAD_PARAMETERS = 13;     // parameters out of range or unusable identifier
// Not returned by this version of the engine: no part of it raises the inner codes these
// stand for. The numbers stay reserved; should one appear, treat it as 21 (14, 16) or 10 (25)
// and report it as a fault of the engine.
constexpr int RESULT_ACCEL_CODE_1 = 14;
constexpr int RESULT_BAD_ACCELERATOR = 15; // a stored search key is malformed (memory of the
                                           // gallery overwritten): rebuild the gallery
constexpr int RESULT_ACCEL_CODE_9 = 16;    // reserved, see 14
constexpr int RESULT_ACCEL_TOO_LARGE = 17; // a finger's search key above its maximum
constexpr int RESULT_NO_ACCELERATOR = 18;  // no finger of the record is usable for search
constexpr int RESULT_DUPLICATE_ID = 20;    // identifier already in the gallery
constexpr int RESULT_ACCEL_FAILED = 21;    // any other search failure (empty gallery: see
                                           // identify_record)
constexpr int RESULT_GALLERY_FULL = 23;    // gallery already holds 5400 records
constexpr int RESULT_ID_NOT_FOUND = 24;    // identifier not in the gallery
constexpr int RESULT_MATCH_CODE_436 = 25;  // reserved, see 14
constexpr int RESULT_EXCEPTION = 100;      // unexpected failure inside the engine: report it

// Parameters of verification and identification. A value outside its range gives 13.
// The Java sample uses {0, 60, 60, 0}: a full search, prints turned at most 60 degrees
// (live captures), positional pairing.
struct MatchingParameters {
    int searchSpeed;    // identification only: 0 (most thorough) .. 6 (fastest; higher values
                        // act as 6); a negative value is refused. Verification ignores it.
    int maxAngle;       // rotation limit in degrees for fingers, 0..180: 180 accepts prints in
                        // any orientation; the thresholds below are given for 60 and 180
    int maxAngleThumbs; // rotation limit in degrees for thumbs (positions 1 and 6), 0..180
    int matchingMode;   // 0 positional (finger i against finger i), 1 finger mix (every finger
                        // against every other), 2 slap mix (also the mirrored finger of the
                        // other hand), 3 hand mix (as 2, thumbs too); other values refused
};

// Similarities. Both scales run from 0 to 1 (the engine's 0..10000 divided by 10000), but they
// are not the same scale:
//  - verify_record: the finger scores of the compared fingers, ranked and averaged with
//    weights; one finger pair alone reaches 1.0, and a close pair saturates there.
//  - identify_record: the best finger scores of the search, weighted 0.3, 0.3, 0.3 and 0.1:
//    a one-finger record reaches at most 0.3, two fingers 0.6, three 0.9, four or more 1.0.
//    It ranks candidates; to decide, verify the probe against the best candidates' records
//    and apply the thresholds below.
// Decision thresholds of one-finger verification (accept when the similarity is at least the
// value), measured with tools/verify_eer.cpp over the every-pair protocol of the shared FVC
// sets (280 mated and 2,880 impostor pairs each, 8,640 impostors pooled), matching mode 0:
//
//   false match rate | rotation 60      | FVC2002 DB1 | FVC2002 DB3 | FVC2004 DB2 | rotation 180
//                    | all sets pooled  | (60)        | (60)        | (60)        | pooled
//   1 %              | 0.27             | 0.26        | 0.27        | 0.27        | 0.28
//   0.1 %            | 0.32             | 0.31        | 0.33        | 0.34        | 0.35
//   0.01 %           | 0.41 *           | 0.41 *      | 0.39 *      | 0.38 *      | 0.44 *
//
// (* no impostor pair at or above it: the sets hold too few pairs to measure 0.01 %.) At the
// 0.1 % thresholds (rotation 60) the false non-match rate is 2.5 % on DB1, 11 % on DB3, 24 % on
// the hard FVC2004 DB2 and 12 % pooled (13 % at rotation 180). Records of several fingers
// have not been measured.
//
// Quality. createTemplate reports the image quality, 0..100: the percentage of the image's
// ridge contrast that lies in the area found to be finger. A template of any quality is valid
// and passes check; an image of pure noise gives one of quality 0. Ask for another capture
// below 40: on the shared sets, mated pairs with a print below 40 were missed 76 % of the time
// at the 0.1 % threshold, the others 7 % (every print of FVC2002 DB1 reaches 40; 5 % of FVC2004
// DB2's stay below 26).

// One identification candidate: record identifier as decimal text (without leading zeros),
// similarity 0.0 .. 1.0 on the identification scale (see Similarities).
struct candidates_string {
    std::string id;
    float score;
};

// 8-bit grey image, rows of exactly m_width bytes, top row first, 500 pixels per inch; the
// pixels must hold m_width x m_height bytes (a shorter buffer is read past).
struct RawImage {
    int m_finger;
    int m_width;
    int m_height;
    unsigned char* m_image;
};

// One WSQ-compressed grey image: m_wsq holds the m_size bytes of the stream.
struct WsqImage {
    int m_finger;
    int m_size;
    unsigned char* m_wsq;
};

// Verification, gallery and identification. Obtained from create (null on failure),
// given back with cancel. Identifiers are 1 to 20 decimal digits (leading zeros allowed,
// "007" and "7" name the same record) whose value fits 64 bits; any other text (empty, a sign,
// white space, letters, 2^64 or more) gives 13 and changes nothing.
class ZF_EXPORT Matcher {
public:
    virtual ~Matcher();
    // Compares gallery with probe; score = the similarity (0..1) on 0, 0.0 on every other
    // path. Codes: 0; 13 parameters out of range; 11 a finger template rejected (on either
    // side, any present finger whose stated length breaks the buffer rule); 12 no finger
    // position present on both sides (in the matching mode); 10 any other comparison failure
    // (e.g. some probe fingers rejected); 2; 100. The first call initialises the matcher.
    virtual int verify_record(MatchingParameters& parameters, TpTemplate& probe,
                              TpTemplate& gallery, double& score) = 0;
    // Enrols a deep copy of record under id (the caller keeps its buffers). Codes: 0;
    // 13 unusable identifier; 20 identifier enrolled already; 11 a finger template rejected;
    // 23 gallery full (5400 records); 18 no finger usable for search; 17; 2; 100. A refusal
    // stores nothing. Each present finger must pass check (11 otherwise).
    virtual int insertRecord(std::string& id, TpTemplate& record) = 0;
    // Removes the record of id. Codes: 0; 13 unusable identifier; 24 not enrolled; 100.
    virtual int deleteRecord(std::string& id) = 0;
    // Number of records enrolled.
    virtual int getFinalGallerySize() = 0;
    // Searches probe against the gallery: at most maxCandidates candidates, best first (the
    // vector is cleared first and stays empty on failure). threads sizes the search's work
    // areas only (the search runs on the calling thread): 0, or more than the processors,
    // gives one per processor. Codes: 0 (also with no candidate, and for a gallery that never
    // held a record); 13 parameters out of range; 18 no probe finger present; 11 no probe
    // finger usable, or any present probe finger whose stated length breaks the buffer rule
    // (checked before the gallery is looked at); 21 the gallery is empty again after
    // deletions, or another search failure; 15 a stored search key is damaged; 2; 100.
    // maxCandidates may exceed the gallery's size at no cost: the search list holds at most
    // one entry per record.
    virtual int identify_record(MatchingParameters& parameters, TpTemplate& probe, unsigned threads,
                                unsigned maxCandidates,
                                std::vector<candidates_string>& candidates) = 0;

    static Matcher* create();
    static void cancel(Matcher*& p);
};

// Template creation from a raw or WSQ image. The creator keeps the last template until the
// next creation.
class ZF_EXPORT TemplateCreator {
public:
    virtual ~TemplateCreator();
    // On 0: size = the template's length in bytes (at most 12288), quality = 0..100 (see
    // Quality). Codes: 0; 4 zero side, null pixels, image too small (a width or height of 1
    // to 3 pixels among them) or without contrast;
    // 6 finger position above 10 or negative; 3 a side above 4096 or negative; 5 no template
    // could be made (recapture); 2; 100.
    virtual int createTemplate(RawImage& image, unsigned& size, unsigned char& quality) = 0;
    // As above for a WSQ stream. Codes: those of raw pixels (3 for a decoded side above 4096),
    // and 4 m_size 0 or null stream; 7 decoder instance; 8 guard mismatch; 9 not a WSQ stream
    // or a damaged one.
    virtual int createTemplate(WsqImage& image, unsigned& size, unsigned char& quality) = 0;
    // Copies the template of the last successful creation to out, exactly the size that
    // creation returned: out must hold that many bytes (12288 always suffice). Nothing is
    // copied before the first creation or after a failed one.
    virtual void getTemplate(unsigned char* out) = 0;

    static TemplateCreator* create();
    static void cancel(TemplateCreator*& p);
};

// Tells whether a buffer holds a well-formed, correctly sealed finger template.
class ZF_EXPORT FpTemplateChecker {
public:
    virtual ~FpTemplateChecker();
    // False for null and for a stated length (the first four bytes) that breaks the buffer
    // rule (see Ownership and buffers); then the record's header and seal. Nothing past the
    // stated length is read, so check and the matcher accept and refuse the same buffers.
    // A template passes whatever its quality.
    virtual bool check(unsigned char* tpl) = 0;

    // A new checker, or null when it cannot be made (never throws).
    static FpTemplateChecker* create();
    // Destroys the checker (when not null) and nulls the caller's pointer.
    static void cancel(FpTemplateChecker*& p);
};

// Version text of the engine library.
ZF_EXPORT const char* getVersion();

} // namespace ZelvanFinger
