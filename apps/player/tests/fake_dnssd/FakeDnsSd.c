/* A DNS-SD library for the launcher's tests. Each reference has a pipe whose reading end is its socket: a
   byte in it stands for one reply, which DNSServiceProcessResult delivers. The tests queue browse replies
   and set what a resolve answers (or that it never answers). */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef void (*BrowseReply)(void*, uint32_t, uint32_t, int32_t, const char*, const char*, const char*, void*);
typedef void (*ResolveReply)(void*, uint32_t, uint32_t, int32_t, const char*, const char*, uint16_t, uint16_t,
                             const unsigned char*, void*);

typedef struct
{
    int fds[2];
    int resolve;
    void* reply;
    void* context;
} Ref;

typedef struct
{
    uint32_t flags, interfaceIndex;
    int32_t error;
    char name[128], type[128], domain[128];
} BrowseItem;

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static BrowseItem queue[256];
static int queued, delivered;
static Ref* browseRef;
static int deallocations, browses;
static char lastBrowseType[256];

static int resolveAnswers;
static int32_t resolveError;
static char resolveHost[256];
static unsigned char resolvePort[2];
static uint32_t resolveInterface;
static char lastResolveName[256], lastResolveType[256], lastResolveDomain[256];
static uint32_t lastResolveInterface;
static int resolves;

static Ref* newRef(int resolve, void* reply, void* context)
{
    Ref* r = (Ref*)calloc(1, sizeof(Ref));
    if (pipe(r->fds) != 0)
    {
        free(r);
        return NULL;
    }
    r->resolve = resolve;
    r->reply = reply;
    r->context = context;
    return r;
}

static void signalReply(Ref* r)
{
    const char one = 1;
    if (write(r->fds[1], &one, 1) != 1)
        perror("fake dns-sd");
}

int32_t DNSServiceBrowse(void** ref, uint32_t flags, uint32_t interfaceIndex, const char* regtype,
                         const char* domain, BrowseReply reply, void* context)
{
    (void)flags;
    (void)interfaceIndex;
    (void)domain;
    pthread_mutex_lock(&lock);
    snprintf(lastBrowseType, sizeof lastBrowseType, "%s", regtype ? regtype : "");
    Ref* r = newRef(0, (void*)reply, context);
    browseRef = r;
    ++browses;
    for (int i = delivered; i < queued; ++i)
        signalReply(r);
    pthread_mutex_unlock(&lock);
    *ref = r;
    return 0;
}

int32_t DNSServiceResolve(void** ref, uint32_t flags, uint32_t interfaceIndex, const char* name,
                          const char* regtype, const char* domain, ResolveReply reply, void* context)
{
    (void)flags;
    pthread_mutex_lock(&lock);
    snprintf(lastResolveName, sizeof lastResolveName, "%s", name ? name : "");
    snprintf(lastResolveType, sizeof lastResolveType, "%s", regtype ? regtype : "");
    snprintf(lastResolveDomain, sizeof lastResolveDomain, "%s", domain ? domain : "");
    lastResolveInterface = interfaceIndex;
    ++resolves;
    Ref* r = newRef(1, (void*)reply, context);
    if (resolveAnswers)
        signalReply(r);
    pthread_mutex_unlock(&lock);
    *ref = r;
    return 0;
}

int DNSServiceRefSockFD(void* ref)
{
    return ref ? ((Ref*)ref)->fds[0] : -1;
}

int32_t DNSServiceProcessResult(void* ref)
{
    Ref* r = (Ref*)ref;
    char byte;
    if (r == NULL || read(r->fds[0], &byte, 1) != 1)
        return -65537;
    if (r->resolve)
    {
        uint16_t port;
        memcpy(&port, resolvePort, 2);
        ((ResolveReply)r->reply)(r, 0, resolveInterface, resolveError, "full.name.", resolveHost, port, 0,
                                 NULL, r->context);
        return 0;
    }
    pthread_mutex_lock(&lock);
    BrowseItem item = queue[delivered % 256];
    ++delivered;
    pthread_mutex_unlock(&lock);
    ((BrowseReply)r->reply)(r, item.flags, item.interfaceIndex, item.error, item.name, item.type, item.domain,
                            r->context);
    return 0;
}

void DNSServiceRefDeallocate(void* ref)
{
    Ref* r = (Ref*)ref;
    if (r == NULL)
        return;
    pthread_mutex_lock(&lock);
    if (browseRef == r)
        browseRef = NULL;
    ++deallocations;
    pthread_mutex_unlock(&lock);
    close(r->fds[0]);
    close(r->fds[1]);
    free(r);
}

/* For the tests. */
void fakeQueueBrowseReply(uint32_t flags, uint32_t interfaceIndex, int32_t error, const char* name,
                          const char* type, const char* domain)
{
    pthread_mutex_lock(&lock);
    BrowseItem* item = &queue[queued % 256];
    item->flags = flags;
    item->interfaceIndex = interfaceIndex;
    item->error = error;
    snprintf(item->name, sizeof item->name, "%s", name);
    snprintf(item->type, sizeof item->type, "%s", type);
    snprintf(item->domain, sizeof item->domain, "%s", domain);
    ++queued;
    if (browseRef)
        signalReply(browseRef);
    pthread_mutex_unlock(&lock);
}

void fakeSetResolve(int answers, int32_t error, const char* host, unsigned char portHigh,
                    unsigned char portLow, uint32_t interfaceIndex)
{
    pthread_mutex_lock(&lock);
    resolveAnswers = answers;
    resolveError = error;
    snprintf(resolveHost, sizeof resolveHost, "%s", host);
    resolvePort[0] = portHigh;
    resolvePort[1] = portLow;
    resolveInterface = interfaceIndex;
    pthread_mutex_unlock(&lock);
}

/* The tests' readers take the lock: the browse runs on its own thread. */
static int lockedInt(const int* value)
{
    pthread_mutex_lock(&lock);
    const int copy = *value;
    pthread_mutex_unlock(&lock);
    return copy;
}

static const char* lockedText(const char* text)
{
    static char copy[256];
    pthread_mutex_lock(&lock);
    snprintf(copy, sizeof copy, "%s", text);
    pthread_mutex_unlock(&lock);
    return copy;
}

int fakeDeallocations(void)
{
    return lockedInt(&deallocations);
}
int fakeBrowses(void)
{
    return lockedInt(&browses);
}
int fakeBrowsing(void)
{
    pthread_mutex_lock(&lock);
    const int browsing = browseRef != NULL;
    pthread_mutex_unlock(&lock);
    return browsing;
}
const char* fakeLastBrowseType(void)
{
    return lockedText(lastBrowseType);
}
uint32_t fakeLastResolveInterface(void)
{
    pthread_mutex_lock(&lock);
    const uint32_t index = lastResolveInterface;
    pthread_mutex_unlock(&lock);
    return index;
}
const char* fakeLastResolveName(void)
{
    return lockedText(lastResolveName);
}
const char* fakeLastResolveType(void)
{
    return lockedText(lastResolveType);
}
int fakeResolves(void)
{
    return lockedInt(&resolves);
}
