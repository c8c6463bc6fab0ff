// A small host: counted objects and the library's containers at work.
#include <quarn/quarn.h>

#include <cstdio>

namespace {

struct IGreeter : IUnknown {
  virtual void Greet(const char* name) = 0;
};

}  // namespace

QUARN_DEFINE_UUID(IGreeter, "5D2C7A10-6B1E-4E55-9A43-2F0C8E7B4D21");

namespace {

class CoGreeter final : public IGreeter {
  QUARN_UNKNOWN_IMPL(CoGreeter)
 public:
  static quarn::CoPtr<IGreeter> Create() { return quarn::CreateInstance_<IGreeter>(new CoGreeter); }
  void Greet(const char* name) override { std::printf("hello, %s\n", name); }

 protected:
  HRESULT QueryInterface_(REFIID riid, void** ppv) { return quarn::QueryInterfaceList_<IGreeter>(this, riid, ppv); }

 private:
  CoGreeter() = default;
  ~CoGreeter() { std::printf("greeter released\n"); }
};

}  // namespace

int main() {
  using namespace quarn;

  // Counted objects: a factory hands out one reference; copies add more.
  CoPtr<IGreeter> pGreeter = CoGreeter::Create();
  {
    CoPtr<IGreeter> pCopy = pGreeter;
    pCopy->Greet("host");
  }

  // An array of strings, sorted and searched through a comparison object.
  ArrayT<StringT<char>> names;
  for (const char* name : {"pear", "apple", "fig", "cherry"}) names.Add(StringT<char>(name));
  struct ByText {
    int Compare(const StringT<char>& a, const StringT<char>& b) const {
      return StrCompare<char>(a.GetBuffer(), a.GetLength(), b.GetBuffer(), b.GetLength());
    }
  };
  names.Sort(ByText());
  std::printf("sorted:");
  for (RefPtr<ArrayIteratorT<StringT<char>>> it = names.CreateIterator(); !it->IsEnd(); it->Next())
    std::printf(" %s", it->Get().GetBuffer());
  std::printf("\n");
  std::printf("'grape' would go at index %d\n", names.BinarySearch(StringT<char>("grape"), ByText()));

  // A hash map from numbers to text, and a set that grows its buckets as it fills.
  HashMapT<int, StringT<char>, HashTableTraits_Default<int>> lengths;
  for (int i = 0; i < names.GetCount(); ++i) lengths.Set(names[i].GetLength(), names[i]);
  StringT<char> found;
  if (lengths.Lookup(5, found)) std::printf("a five-letter name: %s\n", found.GetBuffer());

  HashTableT<int, HashTableTraits_Default<int>> numbers;
  HashTableItem<int, HashTableTraits_Default<int>>* pItem = nullptr;
  for (int i = 0; i < 100; ++i) numbers.Insert(i * 7, pItem);
  std::printf("%d numbers in %d buckets\n", numbers.GetCount(), numbers.GetNumberOfBuckets());

  pGreeter.Clear();  // the last reference: the object goes
  return 0;
}
