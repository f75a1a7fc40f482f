// Template checker: the template's stated length (the buffer's length, which the record's own
// length must match), then header plausibility and the seal of the record behind the prefix.
// create answers null instead of throwing; check answers false on any refusal.

#include "interface/TemplateChecker.h"

#include "interface/Boundary.h"
#include "records/TemplateFormat.h"

namespace ZelvanFinger {

FpTemplateChecker::~FpTemplateChecker() = default;

FpTemplateChecker* FpTemplateChecker::create()
{
    return NewOrNull<TemplateChecker>();
}

void FpTemplateChecker::cancel(FpTemplateChecker*& p)
{
    Discard(p);
}

TemplateChecker::~TemplateChecker()
{
    ESK::Unwrap::cancel(m_reader);
}

bool TemplateChecker::init()
{
    if (m_initialised != 0) {
        return true;
    }
    m_reader = ESK::Unwrap::create();
    m_initialised = m_reader != nullptr ? 1 : 0;
    if (m_reader != nullptr) {
        m_reader->versor(ESK::ESK_ACCESS_CODE);
    }
    return m_initialised != 0;
}

bool TemplateChecker::check(unsigned char* tpl)
{
    // Nothing past the stated length is read: a template it does not frame is refused first.
    if (TfFramedLength(tpl) == 0 || !init()) {
        return false;
    }
    const unsigned char* record = tpl + TF_PREFIX_SIZE;
    return m_reader->verify(record) && m_reader->defend(record);
}

} // namespace ZelvanFinger
