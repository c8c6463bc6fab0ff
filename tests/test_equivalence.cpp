/*
 * Checks StringWEquivalence, which compares two objects by the wide text they hold, with or
 * without regard to case. Text builds string objects and Plain stands for an object that holds no
 * string; both it and a null pointer count as empty text. The last two tests work on a raw
 * pointer, so that they can follow the reference count down to zero.
 */
#include "quarn/equivalence.h"

#include <gtest/gtest.h>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

// Not a string object.
class Plain final : public IUnknown {
  QUARN_UNKNOWN_IMPL(Plain)
 public:
  static CoPtr<IUnknown> Create() { return CoPtr<IUnknown>(static_cast<IUnknown*>(new Plain), false); }

 protected:
  // Refuses the identifiers that reach it, so a query for a string interface on this object fails.
  virtual HRESULT QueryInterface_(REFIID, void** ppv) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 private:
  Plain() = default;
  ~Plain() = default;
};

CoPtrC<IUnknown> Text(const wchar_t* s) { return CoPtrC<IUnknown>(LightStringObjectW::Create(LightStringW(s))); }

// The false takes over the reference the object is created with instead of adding one.
CoPtr<IEquivalence> Equivalence(bool bCaseSensitive) {
  return CoPtr<IEquivalence>(new StringWEquivalence(bCaseSensitive), false);
}

}  // namespace

TEST(StringWEquivalence, ComparesTheHeldStringsWithOrWithoutCase) {
  // A null pointer and an object without text both read as the empty string, so the two are equal
  // to each other and to an empty text, but not to "a".
  const CoPtrC<IUnknown> none;
  const CoPtrC<IUnknown> plain(Plain::Create());
  struct Case {
    CoPtrC<IUnknown> a, b;
    bool bSensitive, bInsensitive;
    const char* what;
  } cases[] = {
      {Text(L"Abc"), Text(L"aBC"), false, true, "case differs"},
      {Text(L"Abc"), Text(L"Abc"), true, true, "same text"},
      {Text(L"Abc"), Text(L"Abd"), false, false, "other text"},
      {Text(L"Abc"), Text(L"Ab"), false, false, "prefix"},
      {Text(L"\u00C9t\u00E9"), Text(L"\u00E9T\u00C9"), false, true, "beyond ASCII"},
      {Text(L""), none, true, true, "empty string and null"},
      {Text(L""), plain, true, true, "empty string and not a string object"},
      {plain, none, true, true, "neither is a string object"},
      {Text(L"a"), plain, false, false, "text and not a string object"},
  };
  const CoPtr<IEquivalence> sensitive = Equivalence(true);
  const CoPtr<IEquivalence> insensitive = Equivalence(false);
  for (const Case& c : cases) {
    EXPECT_EQ(sensitive->Equal(c.a, c.b), c.bSensitive) << c.what;
    // The operands are swapped as well, because a null or a non-string may stand on either side.
    EXPECT_EQ(sensitive->Equal(c.b, c.a), c.bSensitive) << c.what;
    EXPECT_EQ(insensitive->Equal(c.a, c.b), c.bInsensitive) << c.what;
  }
}

TEST(StringWEquivalence, GetStringViewsTheObjectsText) {
  StringWEquivalence* p = new StringWEquivalence(true);
  const CoPtrC<IUnknown> text = Text(L"hello");
  // The result is a view, so the object is kept in the local text for as long as s is read.
  const LightStringW s = p->GetString(text);
  EXPECT_EQ(StringW(s), StringW(L"hello"));
  EXPECT_EQ(p->GetString(CoPtrC<IUnknown>()).GetLength(), 0);
  EXPECT_EQ(p->GetString(CoPtrC<IUnknown>(Plain::Create())).GetLength(), 0);
  // Zero here means that no GetString call left a reference on the equivalence object.
  EXPECT_EQ(p->Release(), 0u);
}

TEST(StringWEquivalence, AnswersItsIdentifiers) {
  StringWEquivalence* p = new StringWEquivalence(false);
  void* pv = nullptr;
  ASSERT_EQ(p->QueryInterface(uuidT<StringWEquivalence>::uuid(), &pv), S_OK);
  EXPECT_EQ(pv, static_cast<IEquivalence*>(p));
  static_cast<IUnknown*>(pv)->Release();
  ASSERT_EQ(p->QueryInterface(uuidT<IEquivalence>::uuid(), &pv), S_OK);
  EXPECT_EQ(pv, static_cast<IEquivalence*>(p));
  static_cast<IUnknown*>(pv)->Release();
  ASSERT_EQ(p->QueryInterface(uuidT<IUnknown>::uuid(), &pv), S_OK);
  void* pv2 = nullptr;
  ASSERT_EQ(static_cast<IUnknown*>(pv)->QueryInterface(uuidT<IUnknown>::uuid(), &pv2), S_OK);
  // COM identity: queries for IUnknown must give one pointer, whichever interface they start from.
  EXPECT_EQ(pv, pv2);  // one identity
  static_cast<IUnknown*>(pv2)->Release();
  static_cast<IUnknown*>(pv)->Release();
  // pv still holds an old address at this point, so the null checked next must have been written
  // by the refused query.
  EXPECT_EQ(p->QueryInterface(uuidT<ISequence>::uuid(), &pv), E_NOINTERFACE);
  EXPECT_EQ(pv, nullptr);
  EXPECT_EQ(p->AddRef(), 2u);
  EXPECT_EQ(p->Release(), 1u);
  EXPECT_EQ(p->Release(), 0u);  // the last Release deletes it
}
