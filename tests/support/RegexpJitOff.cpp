// Linked into every test of the Windows build, as the program's main does first thing there:
// Qt's regular-expression JIT off before anything matches, since mingw frees a thread's JIT
// stack wrongly when the thread ends (a test whose threads match expressions then crashes).
#include <QByteArray>

[[maybe_unused]] static const bool g_noRegexpJit = qputenv("QT_ENABLE_REGEXP_JIT", "0");
