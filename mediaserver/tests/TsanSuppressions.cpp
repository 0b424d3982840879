// FFmpeg is not built with ThreadSanitizer: its frame threads hand buffers over through atomics the
// sanitizer cannot see, which it reports as races inside FFmpeg. Our own code stays checked.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "race:libavcodec.so\n"
           "race:libavutil.so\n"
           "race:libavformat.so\n"
           "race:libswscale.so\n";
}
