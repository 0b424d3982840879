// ThreadSanitizer cannot see libuv close its sockets (it calls the close system call directly), so when the
// test thread is handed a descriptor number the loop thread used before, it reports the descriptor's reuse as
// a race against the loop's last epoll_ctl on it. Only reports whose access is that epoll_ctl are dropped.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:epoll_ctl\n";
}
