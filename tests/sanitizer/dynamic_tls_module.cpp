// A loaded module with thread-local data of its own: the C library gives each thread a block
// for it from the heap, on the first access.
extern "C" long* moduleData() {
    static thread_local long data[2];
    return data;
}
