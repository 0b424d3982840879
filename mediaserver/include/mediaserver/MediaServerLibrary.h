#pragma once

// The five functions the media server library exports.

#include "mediaserver/IClient.h"
#include "mediaserver/IServer.h"
#include "platform/Export.h"

#include <memory>

namespace QLN
{

/** Creates the process's media server on a block of that name. Empty when a server already exists in
    this process, when a live server in another process owns the name, when the name is held by an object of
    another user or one that others may write, or when creation failed (the reason is written to standard
    error). */
OMBRA_EXPORT std::unique_ptr<IServer> getServer(const char* mappingName);

/** A client of the block of that name; empty when no server created it, or when the block belongs to another
    user or others may write it (its frames could be anyone's). */
OMBRA_EXPORT std::unique_ptr<IClient> getClient(const char* mappingName);

} // namespace QLN

/** As QLN::getServer on this user's block, "OmbraMediaData-<uid>", as a raw pointer (null on failure); free
   it with delete. */
OMBRA_C_EXPORT QLN::IServer* QLN_createMediaServer();

/** As QLN::getClient on this user's block, "OmbraMediaData-<uid>", as a raw pointer (null on failure); free
   it with delete. */
OMBRA_C_EXPORT QLN::IClient* QLN_createMediaClient();

/** 20181205. */
OMBRA_C_EXPORT int get_MediaServer_Version();
