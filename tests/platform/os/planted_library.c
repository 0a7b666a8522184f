/* A library anyone could leave in a folder. The tests put it where the
   program must not look for libraries, under the name of one it loads, and
   check that it is not the one loaded. */
#ifdef _WIN32
__declspec(dllexport)
#endif
    int tlvr_planted(void) {
  return 1;
}
