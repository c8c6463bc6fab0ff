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
  quarn::CoPtr<IGreeter> pGreeter = CoGreeter::Create();
  {
    quarn::CoPtr<IGreeter> pCopy = pGreeter;  // two references now
    pCopy->Greet("host");
  }
  pGreeter.Clear();  // the last reference: the object goes
  return 0;
}
