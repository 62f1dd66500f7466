/* A CardWR.dll that needs helper.dll: the bridge loads it only when helper.dll is where the
 * system may look for it (beside the DLL, the system's folders), not in the working folder. */
__declspec(dllimport) int HelperValue(void);

__declspec(dllexport) int __stdcall W_Card(const char* a1, const char* a2, const char* a3,
                                           const char* a4, const char* a5, const char* a6,
                                           const char* a7, const char* a8, const char* a9)
{
    (void)a1, (void)a2, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8, (void)a9;
    return HelperValue();
}

__declspec(dllexport) int __stdcall R_Card(const char* port)
{
    (void)port;
    return HelperValue();
}

__declspec(dllexport) int __stdcall L_Card(const char* port)
{
    (void)port;
    return HelperValue();
}
