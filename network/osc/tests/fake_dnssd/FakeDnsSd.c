/* A stand-in for the DNS-SD library, loaded by the binding's tests. Built twice: with every entry, and
   (FAKE_WITHOUT_REGISTER) without DNSServiceRegister. It records what it was asked and answers at once. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef struct _DNSServiceRef_t* DNSServiceRef;
typedef void (*RegisterReply)(DNSServiceRef, uint32_t, int32_t, const char*, const char*, const char*, void*);
typedef void (*BrowseReply)(DNSServiceRef, uint32_t, uint32_t, int32_t, const char*, const char*, const char*,
                            void*);

static char lastRegtype[256];
static char lastName[256];
static uint16_t lastPort;
static int deallocations;
static int registrations;
static int namesToRefuse; /* the next registrations that find their name taken */
static char token;        /* the reference handed out: its address */

#ifndef FAKE_WITHOUT_REGISTER
int32_t DNSServiceRegister(DNSServiceRef* ref, uint32_t flags, uint32_t interfaceIndex, const char* name,
                           const char* regtype, const char* domain, const char* host, uint16_t port,
                           uint16_t txtLen, const void* txt, RegisterReply reply, void* context)
{
    (void)interfaceIndex;
    (void)domain;
    (void)host;
    (void)txtLen;
    (void)txt;
    snprintf(lastRegtype, sizeof lastRegtype, "%s", regtype ? regtype : "");
    snprintf(lastName, sizeof lastName, "%s", name ? name : "");
    lastPort = port;
    ++registrations;
    if (namesToRefuse > 0)
    {
        --namesToRefuse;
        return -65548; /* kDNSServiceErr_NameConflict, as Avahi's library answers a taken name */
    }
    *ref = (DNSServiceRef)&token;
    if (reply)
        reply(*ref, flags, 0, name ? name : "fake", regtype, "local.", context);
    return 0;
}
#endif

int32_t DNSServiceBrowse(DNSServiceRef* ref, uint32_t flags, uint32_t interfaceIndex, const char* regtype,
                         const char* domain, BrowseReply reply, void* context)
{
    (void)flags;
    (void)interfaceIndex;
    (void)domain;
    (void)reply;
    (void)context;
    snprintf(lastRegtype, sizeof lastRegtype, "%s", regtype ? regtype : "");
    *ref = (DNSServiceRef)&token;
    return 0;
}

int32_t DNSServiceResolve(DNSServiceRef* ref, uint32_t flags, uint32_t interfaceIndex, const char* name,
                          const char* regtype, const char* domain, void* reply, void* context)
{
    (void)flags;
    (void)interfaceIndex;
    (void)name;
    (void)regtype;
    (void)domain;
    (void)reply;
    (void)context;
    *ref = (DNSServiceRef)&token;
    return 0;
}

/* The reference's socket: a pipe nobody writes to, so that a wait for a reply only ends by its time-out or
   its stop descriptor. */
int DNSServiceRefSockFD(DNSServiceRef ref)
{
    static int silent[2] = {-1, -1};
    if (ref != (DNSServiceRef)&token)
        return -1;
    if (silent[0] < 0 && pipe(silent) != 0)
        return -1;
    return silent[0];
}

int32_t DNSServiceProcessResult(DNSServiceRef ref)
{
    return ref == (DNSServiceRef)&token ? 0 : -65541;
}

void DNSServiceRefDeallocate(DNSServiceRef ref)
{
    if (ref == (DNSServiceRef)&token)
        ++deallocations;
}

/* For the tests. */
const char* fakeLastRegtype(void)
{
    return lastRegtype;
}
const char* fakeLastName(void)
{
    return lastName;
}
int fakeRegistrations(void)
{
    return registrations;
}
void fakeRefuseNames(int count)
{
    namesToRefuse = count;
}
uint16_t fakeLastPort(void)
{
    return lastPort;
}
int fakeDeallocations(void)
{
    return deallocations;
}
