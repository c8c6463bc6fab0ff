// The RegExp class over the 16-bit PCRE2 engine, registered while the
// library is loaded. Its behaviour is described in regexp.h.
#include "quarn/platform/regexp.h"

#if !defined(_WIN32)

#  define PCRE2_CODE_UNIT_WIDTH 16
#  include <pcre2.h>

#  include <memory>
#  include <new>
#  include <string>
#  include <type_traits>
#  include <vector>

#  include "comimpl.h"
#  include "regexpdialect.h"

namespace {

using quarn::detail::RegExpUnit_;
using Units = std::vector<RegExpUnit_>;

static_assert(sizeof(PCRE2_UCHAR16) == sizeof(RegExpUnit_));

// wchar_t elements hold UTF-16 units; anything wider cannot be one and must not
// match as its low 16 bits would.
void ToUnits(const OLECHAR* p, std::size_t n, Units& out) {
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<OLECHAR>>(p[i]));
    out[i] = static_cast<RegExpUnit_>(c > 0xFFFFu ? 0xFFFDu : c);
  }
}

// The searched text as the engine reads it. Left uninitialised until filled:
// clearing 10 MB first would cost as much as a search.
class SubjectUnits {
 public:
  explicit SubjectUnits(BSTR bstr) : m_nSize(SysStringLen(bstr)), m_pUnits(new RegExpUnit_[m_nSize]) {
    for (std::size_t i = 0; i < m_nSize; ++i) {
      auto c = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<OLECHAR>>(bstr[i]));
      m_pUnits[i] = static_cast<RegExpUnit_>(c > 0xFFFFu ? 0xFFFDu : c);
    }
  }
  const RegExpUnit_* data() const noexcept { return m_pUnits.get(); }
  std::size_t size() const noexcept { return m_nSize; }

 private:
  std::size_t m_nSize;
  std::unique_ptr<RegExpUnit_[]> m_pUnits;
};

BSTR UnitsToBstr(const RegExpUnit_* p, std::size_t n) {
  BSTR bstr = SysAllocStringLen(nullptr, static_cast<unsigned int>(n));
  if (bstr != nullptr)
    for (std::size_t i = 0; i < n; ++i) bstr[i] = static_cast<OLECHAR>(p[i]);
  return bstr;
}

// Leaves a description for the caller, as a component does when it fails a call.
void ReportError(const std::wstring& description) {
  quarn::CoPtr<ICreateErrorInfo> pCreate;
  if (FAILED(CreateErrorInfo(pCreate.Receive()))) return;
  std::wstring source = L"RegExp";
  std::wstring text = description;
  (void)pCreate->SetGUID(quarn::uuidT<IRegExp2>::uuid());
  (void)pCreate->SetSource(source.data());
  (void)pCreate->SetDescription(text.data());
  quarn::CoPtr<IErrorInfo> pInfo;
  if (SUCCEEDED(pCreate->QueryInterface(quarn::uuidT<IErrorInfo>::uuid(), reinterpret_cast<void**>(pInfo.Receive())))) {
    (void)SetErrorInfo(0, pInfo.Get());
  }
}

std::wstring EngineMessage(int nError) {
  PCRE2_UCHAR16 buffer[256];
  int n = pcre2_get_error_message(nError, buffer, sizeof buffer / sizeof buffer[0]);
  std::wstring s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<wchar_t>(buffer[i]));
  return s;
}

// The codes a caller of the component knows for pattern errors.
HRESULT CompileErrorCode(int nError) {
  switch (nError) {
    case PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS:
      return static_cast<HRESULT>(0x800A139Cu);
    case PCRE2_ERROR_MISSING_SQUARE_BRACKET:
      return static_cast<HRESULT>(0x800A139Bu);
    case PCRE2_ERROR_QUANTIFIER_OUT_OF_ORDER:
    case PCRE2_ERROR_QUANTIFIER_TOO_BIG:
      return static_cast<HRESULT>(0x800A139Au);
    case PCRE2_ERROR_QUANTIFIER_INVALID:
      return static_cast<HRESULT>(0x800A139Eu);
    default:
      return static_cast<HRESULT>(0x800A1399u);
  }
}

class CoMatchCollection;

// One match. It lives inside its collection and counts through it, so
// handing out a match allocates nothing; the match keeps the collection
// (and the searched text) alive.
class CoMatch final : public IMatch2 {
 public:
  CoMatch(CoMatchCollection* pParent, LONG nFirstIndex, LONG nLength) noexcept
      : m_pParent(pParent), m_nFirstIndex(nFirstIndex), m_nLength(nLength) {}
  CoMatch(const CoMatch&) = default;
  CoMatch& operator=(const CoMatch&) = default;
  ~CoMatch() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  QUARN_DISPATCH_NOT_IMPLEMENTED_

  HRESULT STDMETHODCALLTYPE get_Value(BSTR* pValue) override;
  HRESULT STDMETHODCALLTYPE get_FirstIndex(LONG* pFirstIndex) override {
    if (pFirstIndex == nullptr) return E_POINTER;
    *pFirstIndex = m_nFirstIndex;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Length(LONG* pLength) override {
    if (pLength == nullptr) return E_POINTER;
    *pLength = m_nLength;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SubMatches(IDispatch** ppSubMatches) override {
    if (ppSubMatches != nullptr) *ppSubMatches = nullptr;
    return E_NOTIMPL;
  }

 private:
  CoMatchCollection* m_pParent;
  LONG m_nFirstIndex;
  LONG m_nLength;
};

class CoMatchCollection final : public IMatchCollection2 {
  QUARN_UNKNOWN_IMPL(CoMatchCollection)

 public:
  explicit CoMatchCollection(SubjectUnits&& subject) noexcept : m_Subject(std::move(subject)) {}

  QUARN_DISPATCH_NOT_IMPLEMENTED_

  HRESULT STDMETHODCALLTYPE get_Item(LONG index, IDispatch** ppMatch) override {
    if (ppMatch == nullptr) return E_POINTER;
    *ppMatch = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= m_Matches.size()) return E_INVALIDARG;
    CoMatch* pMatch = &m_Matches[static_cast<std::size_t>(index)];
    pMatch->AddRef();
    *ppMatch = pMatch;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Count(LONG* pCount) override {
    if (pCount == nullptr) return E_POINTER;
    *pCount = static_cast<LONG>(m_Matches.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** ppEnum) override {
    if (ppEnum != nullptr) *ppEnum = nullptr;
    return E_NOTIMPL;
  }

  const SubjectUnits& Subject() const noexcept { return m_Subject; }
  void Add(std::size_t nStart, std::size_t nEnd) {
    m_Matches.emplace_back(this, static_cast<LONG>(nStart), static_cast<LONG>(nEnd - nStart));
  }

 private:
  ~CoMatchCollection() = default;

  HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return quarn::QueryInterfaceList_<IMatchCollection2, IDispatch>(this, riid, ppv);
  }

  SubjectUnits m_Subject;
  std::vector<CoMatch> m_Matches;
};

HRESULT CoMatch::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == quarn::uuidT<IUnknown>::uuid() || riid == quarn::uuidT<IDispatch>::uuid() ||
      riid == quarn::uuidT<IMatch2>::uuid()) {
    AddRef();
    *ppv = static_cast<IMatch2*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}
ULONG CoMatch::AddRef() { return m_pParent->AddRef(); }
// May destroy the collection and this match with it: touch nothing after.
ULONG CoMatch::Release() { return m_pParent->Release(); }

HRESULT CoMatch::get_Value(BSTR* pValue) {
  if (pValue == nullptr) return E_POINTER;
  *pValue = UnitsToBstr(m_pParent->Subject().data() + m_nFirstIndex, static_cast<std::size_t>(m_nLength));
  return *pValue != nullptr ? S_OK : E_OUTOFMEMORY;
}

class CoRegExp final : public IRegExp2 {
  QUARN_UNKNOWN_IMPL(CoRegExp)

 public:
  CoRegExp() = default;

  static HRESULT Create(IUnknown* pOuter, REFIID riid, void** ppv) {
    if (pOuter != nullptr) return CLASS_E_NOAGGREGATION;
    quarn::CoPtr<CoRegExp> p(new (std::nothrow) CoRegExp, false);
    if (p.IsEmpty()) return E_OUTOFMEMORY;
    return p->QueryInterface(riid, ppv);
  }

  QUARN_DISPATCH_NOT_IMPLEMENTED_

  HRESULT STDMETHODCALLTYPE get_Pattern(BSTR* pPattern) override {
    if (pPattern == nullptr) return E_POINTER;
    *pPattern = UnitsToBstr(m_Pattern.data(), m_Pattern.size());
    return *pPattern != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_Pattern(BSTR pattern) override {
    try {
      Units units;
      ToUnits(pattern, SysStringLen(pattern), units);
      if (units != m_Pattern) {
        m_Pattern.swap(units);
        Invalidate_();
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IgnoreCase(VARIANT_BOOL* p) override { return GetFlag_(m_bIgnoreCase, p); }
  HRESULT STDMETHODCALLTYPE put_IgnoreCase(VARIANT_BOOL v) override { return PutFlag_(m_bIgnoreCase, v, true); }
  HRESULT STDMETHODCALLTYPE get_Global(VARIANT_BOOL* p) override { return GetFlag_(m_bGlobal, p); }
  HRESULT STDMETHODCALLTYPE put_Global(VARIANT_BOOL v) override { return PutFlag_(m_bGlobal, v, false); }
  HRESULT STDMETHODCALLTYPE get_Multiline(VARIANT_BOOL* p) override { return GetFlag_(m_bMultiline, p); }
  HRESULT STDMETHODCALLTYPE put_Multiline(VARIANT_BOOL v) override { return PutFlag_(m_bMultiline, v, true); }

  HRESULT STDMETHODCALLTYPE Execute(BSTR sourceString, IDispatch** ppMatches) override;
  HRESULT STDMETHODCALLTYPE Test(BSTR sourceString, VARIANT_BOOL* pMatch) override;
  HRESULT STDMETHODCALLTYPE Replace(BSTR, RegExpReplaceArg_, BSTR* pDestString) override {
    if (pDestString != nullptr) *pDestString = nullptr;
    return E_NOTIMPL;
  }

 private:
  HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return quarn::QueryInterfaceList_<IRegExp2, IDispatch>(this, riid, ppv);
  }
  ~CoRegExp() {
    Invalidate_();
    pcre2_match_data_free(m_pMatchData);
    pcre2_match_context_free(m_pMatchContext);
    pcre2_jit_stack_free(m_pJitStack);
  }

  static HRESULT GetFlag_(bool b, VARIANT_BOOL* p) {
    if (p == nullptr) return E_POINTER;
    *p = b ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT PutFlag_(bool& b, VARIANT_BOOL v, bool bAffectsCode) {
    bool bNew = v != VARIANT_FALSE;
    if (bNew != b) {
      b = bNew;
      if (bAffectsCode) Invalidate_();
    }
    return S_OK;
  }
  void Invalidate_() {
    pcre2_code_free(m_pCode);
    m_pCode = nullptr;
    m_bCompiled = false;
    m_nCompileError = 0;
  }

  HRESULT Compile_();
  int Match_(const SubjectUnits& subject, std::size_t nOffset);
  HRESULT MatchFailure_(int rc);

  Units m_Pattern;
  bool m_bIgnoreCase = false;
  bool m_bGlobal = false;
  bool m_bMultiline = false;

  // The compiled pattern for the current pattern and flags, made on first use.
  bool m_bCompiled = false;
  int m_nCompileError = 0;  // the engine's code when the pattern does not compile
  pcre2_code* m_pCode = nullptr;
  bool m_bJit = false;
  pcre2_match_data* m_pMatchData = nullptr;
  // A larger stack for the compiled matcher, made when a match runs out of the default one.
  pcre2_match_context* m_pMatchContext = nullptr;
  pcre2_jit_stack* m_pJitStack = nullptr;
};

HRESULT CoRegExp::Compile_() {
  if (!m_bCompiled) {
    Units translated;
    bool bBackReferences = false;
    try {
      bBackReferences =
          quarn::detail::TranslateRegExpPattern_(m_Pattern.data(), m_Pattern.size(), m_bIgnoreCase, translated);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    pcre2_compile_context* pContext = pcre2_compile_context_create(nullptr);
    if (pContext == nullptr) return E_OUTOFMEMORY;
    pcre2_set_newline(pContext, PCRE2_NEWLINE_LF);
    // Without the u flag, as in JavaScript: the subject is a sequence of units
    // (lone surrogates included) and never checked as UTF-16. Folding case across
    // scripts needs Unicode properties; the dialect keeps \d \w \s \b ASCII then.
    std::uint32_t nOptions =
        PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_UTF;
    nOptions |= m_bIgnoreCase ? PCRE2_CASELESS | PCRE2_UCP : PCRE2_NEVER_UCP;
    // Multiline: '^' also after a newline that ends the text, as in JavaScript.
    if (m_bMultiline) nOptions |= PCRE2_MULTILINE | PCRE2_ALT_CIRCUMFLEX;
    int nError = 0;
    PCRE2_SIZE nErrorOffset = 0;
    m_pCode = pcre2_compile(translated.data(), translated.size(), nOptions, &nError, &nErrorOffset, pContext);
    pcre2_compile_context_free(pContext);
    m_bCompiled = true;
    if (m_pCode == nullptr) {
      m_nCompileError = nError;
    } else {
      // The interpreter gives the same results where the compiler is unavailable.
      // Ignoring case, the compiled matcher compares a back reference by ASCII
      // case alone (a group holding an accented letter would not match its
      // capital): such patterns are left to the interpreter.
      m_bJit = !(m_bIgnoreCase && bBackReferences) && pcre2_jit_compile(m_pCode, PCRE2_JIT_COMPLETE) == 0;
    }
  }
  if (m_nCompileError != 0) {
    ReportError(EngineMessage(m_nCompileError));
    return CompileErrorCode(m_nCompileError);
  }
  if (m_pMatchData == nullptr) {
    // Only the whole match is reported: one pair of offsets is enough.
    m_pMatchData = pcre2_match_data_create(1, nullptr);
    if (m_pMatchData == nullptr) return E_OUTOFMEMORY;
  }
  return S_OK;
}

int CoRegExp::Match_(const SubjectUnits& subject, std::size_t nOffset) {
  if (m_bJit) {
    int rc = pcre2_jit_match(m_pCode, subject.data(), subject.size(), nOffset, 0, m_pMatchData, m_pMatchContext);
    if (rc != PCRE2_ERROR_JIT_STACKLIMIT) return rc;
    if (m_pJitStack == nullptr) {
      // The context may be left from an earlier try whose stack could not be made.
      if (m_pMatchContext == nullptr) m_pMatchContext = pcre2_match_context_create(nullptr);
      if (m_pMatchContext != nullptr)
        m_pJitStack = pcre2_jit_stack_create(std::size_t{64} * 1024, std::size_t{16} * 1024 * 1024, nullptr);
      if (m_pJitStack != nullptr) {
        pcre2_jit_stack_assign(m_pMatchContext, nullptr, m_pJitStack);
        rc = pcre2_jit_match(m_pCode, subject.data(), subject.size(), nOffset, 0, m_pMatchData, m_pMatchContext);
        if (rc != PCRE2_ERROR_JIT_STACKLIMIT) return rc;
      }
    }
    // Still too deep for the compiled matcher: the interpreter keeps its frames on the heap.
  }
  // The subject is never UTF-checked in this mode; the flag only keeps it so.
  return pcre2_match(m_pCode, subject.data(), subject.size(), nOffset, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, m_pMatchData,
                     nullptr);
}

HRESULT CoRegExp::MatchFailure_(int rc) {
  ReportError(EngineMessage(rc));
  return rc == PCRE2_ERROR_NOMEMORY || rc == PCRE2_ERROR_HEAPLIMIT ? E_OUTOFMEMORY : E_FAIL;
}

HRESULT CoRegExp::Test(BSTR sourceString, VARIANT_BOOL* pMatch) {
  if (pMatch == nullptr) return E_POINTER;
  *pMatch = VARIANT_FALSE;
  HRESULT hr = Compile_();
  if (FAILED(hr)) return hr;
  try {
    SubjectUnits subject(sourceString);
    int rc = Match_(subject, 0);
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) return MatchFailure_(rc);
    *pMatch = rc >= 0 ? VARIANT_TRUE : VARIANT_FALSE;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CoRegExp::Execute(BSTR sourceString, IDispatch** ppMatches) {
  if (ppMatches == nullptr) return E_POINTER;
  *ppMatches = nullptr;
  HRESULT hr = Compile_();
  if (FAILED(hr)) return hr;
  quarn::CoPtr<CoMatchCollection> pMatches;
  try {
    pMatches.Attach(new CoMatchCollection(SubjectUnits(sourceString)));
    const SubjectUnits& s = pMatches->Subject();
    const PCRE2_SIZE* pOffsets = pcre2_get_ovector_pointer(m_pMatchData);
    // Every search starts where the last match ended, one unit further after
    // an empty match (as JavaScript's global search does): each unit is
    // passed over once, and the matches come in order without overlap.
    std::size_t nOffset = 0;
    while (nOffset <= s.size()) {
      int rc = Match_(s, nOffset);
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) return MatchFailure_(rc);
      std::size_t nStart = pOffsets[0], nEnd = pOffsets[1];
      pMatches->Add(nStart, nEnd);
      if (!m_bGlobal) break;
      nOffset = nEnd > nStart ? nEnd : nStart + 1;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *ppMatches = static_cast<IMatchCollection2*>(pMatches.Detach());
  return S_OK;
}

// The class is there as soon as the library is loaded.
struct RegExpRegistration {
  RegExpRegistration() { quarn::RegisterComClass_(quarn::uuidT<RegExp>::uuid(), &CoRegExp::Create); }
} s_RegExpRegistration;

}  // namespace

#endif  // !_WIN32
