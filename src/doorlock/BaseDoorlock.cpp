/*
 * Every base card call reports failure and leaves CardNo untouched.
 */
#include "doorlock/BaseDoorlock.h"

bool TBaseDoorlock::WriteCard(const TCardToWrite&, std::int64_t&)
{
    return false;
}

bool TBaseDoorlock::ReadCard(std::int64_t&)
{
    return false;
}
