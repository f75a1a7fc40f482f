// Implementation side of Matcher: verification of two multi-finger records through the
// record comparer, the gallery of enrolled records with identification, and the mapping of
// record-comparison and accelerator codes onto the public result codes.
#pragma once

#include "interface/ZelvanFinger.h"
#include "records/Unwrap.h"
#include "search/AccelLib.h"
#include "search/Ma100_TT.h"

#include <cstdint>
#include <list>
#include <memory>

namespace ZelvanFinger {

class RealMatcher final : public Matcher {
public:
    RealMatcher() = default;
    RealMatcher(const RealMatcher&) = delete;
    RealMatcher& operator=(const RealMatcher&) = delete;
    ~RealMatcher() override;

    // Compares gallery with probe (fusion by rank weights, all ten fingers, no early stop);
    // score = fused score / 10000 on success, 0.0 on every other path. Nothing is thrown:
    // memory shortage gives 2, any other exception 100.
    int verify_record(MatchingParameters& parameters, TpTemplate& probe, TpTemplate& gallery,
                      double& score) override;
    int insertRecord(std::string& id, TpTemplate& record) override;
    int deleteRecord(std::string& id) override;
    int getFinalGallerySize() override;
    int identify_record(MatchingParameters& parameters, TpTemplate& probe, unsigned threads,
                        unsigned maxCandidates,
                        std::vector<candidates_string>& candidates) override;

    // Record comparison code (0 or -4xx) -> public code: 0, 2, 100, 11, 12, 13, 25, else 10.
    static int checkMaResult(int code);
    // 13 when a parameter both verification and identification use lies outside its range
    // (rotation limits 0..180 degrees, matching mode 0..3), else 0.
    static int checkParameters(const MatchingParameters& parameters);
    // 11 when a present finger's stated length (its first four bytes, the length of its
    // buffer) is refused by the template rule, before anything past it is read; else 0.
    static int checkFraming(const TpTemplate& record);
    // Accelerator code -> public code through a 16-entry table; 16 and above give 21.
    static int checkAccelMatchResult(unsigned code);

    // The record comparison's parameters of a verification: every finger counts, fused by
    // rank weights, no early stop.
    static accelMatch::SearchParam verificationParam(const MatchingParameters& parameters);
    // The search parameters of an identification: the caller's speed, angles and mode, the
    // finger pairs chosen by the speed, no filter, the full score range.
    static accelMatch::AccelSearchParam identificationParam(const MatchingParameters& parameters);

private:
    // Initialises the comparer once; a public code.
    int initMa();
    // verify_record inside the exception edge: score is written on success only.
    int verifyItems(MatchingParameters& parameters, TpTemplate& probe, TpTemplate& gallery,
                    double& score);
    // Gives back everything the gallery and the accelerator library hold (destructor).
    void releaseGallery();

    std::uint8_t m_maInitialised = 0;
    accelMatch::Ma100_TT m_ma;

    // ---- gallery and identification: interface/RealMatcherGallery.cpp ----
    // Reader, scratch buffer and the library opened with at least `threads` slots (0: the
    // number of processors); a re-opening marks the gallery changed. Public codes.
    int initUnwrap();
    int allocAccelBuffer();
    int initAccel_1st_stage(unsigned threads);
    // As above, then the final stage once the gallery has held a record.
    int initAccelMatching(unsigned threads, unsigned count);
    // 11 when a present finger is refused: stated length, verify or seal.
    int check(TpTemplate& record);

    // Gives an accelerator block back to the allocator it came from and nulls the pointer.
    static void freeAccel(std::uint8_t*& accel);
    // The owner of an accelerator block frees it through freeAccel.
    struct FreeAccel {
        void operator()(std::uint8_t* p) const { freeAccel(p); }
    };
    using AccelBlock = std::unique_ptr<std::uint8_t, FreeAccel>;
    struct GalleryRecord;
    // Gives back the template copies and the accelerator block of a record (its destructor).
    static void releaseGalleryItem(GalleryRecord& item);
    // An enrolled record: its own copies of the present fingers (new[]) and its accelerator
    // block (16-byte aligned, std::free), each with one owner; the upload reads its view.
    struct GalleryRecord {
        std::uint64_t id = 0;
        accelMatch::AcArray<unsigned char> tpl[accelMatch::MAX_FINGERS];
        AccelBlock accel;

        GalleryRecord() = default;
        GalleryRecord(const GalleryRecord&) = delete;
        GalleryRecord& operator=(const GalleryRecord&) = delete;
        ~GalleryRecord() { releaseGalleryItem(*this); }
        accelMatch::GalleryItem view() const;
    };

    int createGalleryItem(std::uint64_t id, TpTemplate& record, GalleryRecord& item);
    int calculateAccelerator(GalleryRecord& item, TpTemplate& record);
    // A 16-byte aligned block of size bytes (16 for 0); null when memory is short.
    static AccelBlock allocAccel(unsigned size);
    std::list<GalleryRecord>::iterator findItem(std::uint64_t id);
    // The views of every record, in gallery order, as the upload reads them.
    std::list<accelMatch::GalleryItem> galleryViews() const;
    bool checkDouble(std::uint64_t id);
    void freeGallery();
    int insertItem(std::uint64_t id, TpTemplate& record);
    int identifyItems(MatchingParameters& parameters, TpTemplate& probe, unsigned threads,
                      unsigned maxCandidates, std::vector<candidates_string>& candidates);

    std::list<GalleryRecord> m_gallery;
    void* m_accel = nullptr;
    unsigned m_accelThreads = 0;
    unsigned m_finalSize = 0;
    accelMatch::AcArray<unsigned char> m_scratch;
    ESK::Unwrap* m_unwrap = nullptr;
    bool m_galleryChanged = false;
};

} // namespace ZelvanFinger
