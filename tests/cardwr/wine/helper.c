/* A library a lock maker's CardWR.dll may need that is not beside it: found only where the
 * bridge lets the system look. */
__declspec(dllexport) int HelperValue(void)
{
    return 1;
}
