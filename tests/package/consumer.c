/* The C program of the installed library: the same job as consumer.cpp,
 * through the C declarations of <vesko/library/VeskoC.h>.
 *
 *   consumer-c NAME */
#include <vesko/library/VeskoC.h>

#include <stdio.h>
#include <string.h>

/* Builds a job with a name and a port, flattens it, saves it to a file, then reads it back into a
   second handle and prints what that one holds. Each step is checked, and the first that fails
   ends the program through the message and exit status 1 given here. */
static int fail(const char* what) {
    fprintf(stderr, "consumer-c: %s failed\n", what);
    return 1;
}

int main(int argc, char** argv) {
    unsigned char leaf[64];
    FSSpec spec;
    JobHandle job, back;
    Handle text;
    char shown[256];
    size_t length;
    const char* end;
    OSErr err;

    /* At most 63 characters, since the 64-byte leaf also needs a byte for the length. */
    if (argc != 2 || strlen(argv[1]) > 63) return fail("usage: consumer-c NAME");
    length = strlen(argv[1]);
    job = NewJobHandle();
    if (job == NULL) return fail("NewJobHandle");
    if (!SetNameOfJob(job, argv[1]) || !SetPortNumberOfJob(job, 5150) || !FlattenJobHandle(job))
        return fail("building the job");

    /* A Pascal string: the length byte comes first and there is no terminator. */
    leaf[0] = (unsigned char)length;
    memcpy(leaf + 1, argv[1], length);
    err = FSMakeFSSpec(0, 0, leaf, &spec);
    /* -43 means file not found, which is expected before the first save. */
    if (err != 0 && err != -43) return fail("FSMakeFSSpec");
    if (SaveJobHandleToFSSpec(job, &spec, 0, 0) != 0) return fail("SaveJobHandleToFSSpec");
    DisposeJobHandle(job);

    back = ReadJobHandleFromFSSpec(&spec, 0, 0, NULL);
    if (back == NULL) return fail("ReadJobHandleFromFSSpec");
    memset(shown, 0, sizeof shown);
    GetNameOfJob(back, shown);
    text = NewStringHandleOfJobHandle(back);
    if (text == NULL) return fail("NewStringHandleOfJobHandle");
    /* The search stops at the handle's size, so text without a zero byte is still printed within
       its block. */
    end = memchr(*text, 0, (size_t)GetHandleSize(text));
    printf("name: %s\nflattened: %d\nport: %d\ntext: %.*s\n", shown, IsJobHandleFlattened(back),
           (int)GetPortNumberOfJob(back), (int)(end != NULL ? end - *text : GetHandleSize(text)), *text);
    DisposeHandle(text);
    DisposeJobHandle(back);
    return 0;
}
