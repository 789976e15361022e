// Ordinary code the checker must pass; never built.
#include "orders/a.h"

#include "common/paths.h"
#include "common/strings.h"

// Text that does not parse would count as 0; "3" parses, so the result is 3.
int countThings() { return static_cast<int>(str::ParseInt("3").value_or(0)); }
std::string Folder(const std::string& dir, const std::string& name) { return paths::Join(dir, name); }
bool Full(const Status& st) { return st.error().Is(ErrKind::NoSpace); }
void Log(const Status& st) { const std::string why = st.error().message(); L().Error(why); }
// Divides by four, rounding down: 7 gives 1 and -5 gives -2.
int Shift(int x) { return x >> 2; }
char Sep() { return '/'; }
