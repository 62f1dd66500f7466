#pragma once

#include <QString>

// Seventeen significant digits name one double: two values print the same only when they are
// the same double, and a failed comparison shows both readably.
inline QString Exact(double value)
{
    return QString::number(value, 'g', 17);
}
