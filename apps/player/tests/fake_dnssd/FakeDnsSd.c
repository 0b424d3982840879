/* A DNS-SD library for the launcher's tests. Each reference has a pipe whose reading end is its socket: a
   byte in it stands for one reply, which DNSServiceProcessResult delivers. The tests queue browse replies,
   set what a resolve answers (or that it never answers) and the address records of host names (a query for
   a name without one never answers). */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Test double with the C entry points of DNS-SD, backed by in-memory tables in place of a network.
   Starting an operation creates a Ref with its own pipe and records the arguments for later
   inspection; the caller waits on the descriptor and then asks for the result to be processed,
   which calls the stored reply. Browse items sit in a shared ring, while resolve answers and
   address records are set beforehand by the test. One mutex guards the shared tables and counters,
   since the test thread and the code under test run side by side. It is released before a reply
   runs. */
typedef void (*BrowseReply)(void*, uint32_t, uint32_t, int32_t, const char*, const char*, const char*, void*);
typedef void (*ResolveReply)(void*, uint32_t, uint32_t, int32_t, const char*, const char*, uint16_t, uint16_t,
                             const unsigned char*, void*);

typedef void (*QueryReply)(void*, uint32_t, uint32_t, int32_t, const char*, uint16_t, uint16_t, uint16_t,
                           const void*, uint32_t, void*);

enum
{
    kindBrowse,
    kindResolve,
    kindQuery
};

typedef struct
{
    int fds[2];
    int kind;
    /* Held untyped because the three reply signatures differ; kind decides which one it is cast
       back to. */
    void* reply;
    void* context;
    int record;              /* a query's answer: its index in the records */
    uint32_t interfaceIndex; /* a query's interface */
} Ref;

typedef struct
{
    char name[256];
    uint16_t type, length;
    /* Sixteen bytes fit an IPv6 address; an IPv4 one uses the first four, with length telling them
       apart. */
    unsigned char data[16];
} AddressRecord;

typedef struct
{
    uint32_t flags, interfaceIndex;
    int32_t error;
    char name[128], type[128], domain[128];
} BrowseItem;

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static BrowseItem queue[256];
/* Running totals that are reduced modulo 256 only when indexing, so queued - delivered is the
   number still waiting and must not pass 256. The 257th item, with queued at 256, lands in slot 0
   again. */
static int queued, delivered;
static Ref* browseRef;
static int deallocations, browses;
static char lastBrowseType[256];

static int resolveAnswers;
static int32_t resolveError;
static char resolveHost[256];
/* High byte first, as the port travels on the network. */
static unsigned char resolvePort[2];
static uint32_t resolveInterface;
static char lastResolveName[256], lastResolveType[256], lastResolveDomain[256];
static uint32_t lastResolveInterface;
static int resolves;

static AddressRecord records[64];
static int recordCount, queries;
static char lastQueryName[256];
static uint32_t lastQueryInterface;

static Ref* newRef(int kind, void* reply, void* context)
{
    Ref* r = (Ref*)calloc(1, sizeof(Ref));
    if (pipe(r->fds) != 0)
    {
        free(r);
        return NULL;
    }
    r->kind = kind;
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
    Ref* r = newRef(kindBrowse, (void*)reply, context);
    /* Only the latest browse is remembered, so items queued later are signalled to it alone. */
    browseRef = r;
    ++browses;
    /* Items queued before the browse began, or left over from an earlier one, get their byte now.
       With three queued and one delivered, two bytes are written. */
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
    Ref* r = newRef(kindResolve, (void*)reply, context);
    /* Whether a resolve answers is settled here: turning answers on afterwards does not wake one
       already started. */
    if (resolveAnswers)
        signalReply(r);
    pthread_mutex_unlock(&lock);
    *ref = r;
    return 0;
}

int32_t DNSServiceQueryRecord(void** ref, uint32_t flags, uint32_t interfaceIndex, const char* name,
                              uint16_t type, uint16_t recordClass, QueryReply reply, void* context)
{
    (void)flags;
    /* Class 1 is IN. Another class is refused before anything is recorded, so it does not count as
       a query and leaves *ref untouched. */
    if (recordClass != 1)
        return -65540; /* bad parameter */
    pthread_mutex_lock(&lock);
    snprintf(lastQueryName, sizeof lastQueryName, "%s", name ? name : "");
    lastQueryInterface = interfaceIndex;
    ++queries;
    Ref* r = newRef(kindQuery, (void*)reply, context);
    if (r)
    {
        /* calloc left 0, which is a valid index, so -1 marks a query that has matched nothing. */
        r->record = -1;
        r->interfaceIndex = interfaceIndex;
    }
    /* Names are compared exactly, so case and a trailing dot matter. A record added after this
       search does not answer a query already open. */
    for (int i = 0; r && name && i < recordCount; ++i)
        if (strcmp(records[i].name, name) == 0 && records[i].type == type)
        {
            r->record = i;
            signalReply(r);
            break;
        }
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
    /* The read blocks while the pipe is empty, so callers should wait for the descriptor to become
       readable first. */
    if (r == NULL || read(r->fds[0], &byte, 1) != 1)
        return -65537;
    if (r->kind == kindQuery)
    {
        pthread_mutex_lock(&lock);
        /* The index was stored before the byte was written, and records are never removed, so it
           is valid here. Data replaced since the query began is what gets delivered. */
        const AddressRecord record = records[r->record];
        pthread_mutex_unlock(&lock);
        ((QueryReply)r->reply)(r, 2 /* add */, r->interfaceIndex, 0, record.name, record.type, 1,
                               record.length, record.data, 120, r->context);
        return 0;
    }
    if (r->kind == kindResolve)
    {
        uint16_t port;
        /* Copying the bytes keeps the port in network order whatever the host's: 7000 is set as
           0x1B, 0x58, and a little-endian reader sees 0x581B until it applies ntohs. */
        memcpy(&port, resolvePort, 2);
        ((ResolveReply)r->reply)(r, 0, resolveInterface, resolveError, "full.name.", resolveHost, port, 0,
                                 NULL, r->context);
        return 0;
    }
    pthread_mutex_lock(&lock);
    /* Copied so that the reply can run without the lock. The mutex is not recursive, and a reply
       that starts a resolve or deallocates its reference would otherwise deadlock. For the same
       reason r is not touched after the reply returns. */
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
    /* Cleared under the lock and before the pipe is closed, so that a queued item cannot be
       signalled to a freed reference. Ending an older browse leaves a newer one in place. */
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
    /* Without a browse the item simply waits in the ring, and the next browse signals it. */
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

/* The address record (type 1 or 28, the address's length bytes) that queries for the name answer with. */
void fakeSetAddressRecord(const char* name, uint16_t type, const unsigned char* data, uint16_t length)
{
    pthread_mutex_lock(&lock);
    int i = 0;
    /* Ends at the entry with this name and type, which is then overwritten, or at recordCount,
       which appends. One name can therefore hold both an IPv4 and an IPv6 address. */
    while (i < recordCount && !(strcmp(records[i].name, name) == 0 && records[i].type == type))
        ++i;
    /* A full table or an address over 16 bytes leaves the records unchanged, without an error. */
    if (i < 64 && length <= sizeof records[i].data)
    {
        snprintf(records[i].name, sizeof records[i].name, "%s", name);
        records[i].type = type;
        records[i].length = length;
        memcpy(records[i].data, data, length);
        if (i == recordCount)
            ++recordCount;
    }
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
    /* Shared by the text readers: a returned string lasts only until the next such call, so
       compare or copy one before fetching another. */
    static char copy[256];
    pthread_mutex_lock(&lock);
    snprintf(copy, sizeof copy, "%s", text);
    pthread_mutex_unlock(&lock);
    return copy;
}

/* Counts references of all three kinds; deallocating NULL adds nothing. */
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
int fakeQueries(void)
{
    return lockedInt(&queries);
}
const char* fakeLastQueryName(void)
{
    return lockedText(lastQueryName);
}
uint32_t fakeLastQueryInterface(void)
{
    pthread_mutex_lock(&lock);
    const uint32_t index = lastQueryInterface;
    pthread_mutex_unlock(&lock);
    return index;
}
