#pragma once

#include "DecoderClientInterface.h"

#include <string>

namespace Video
{

/** A video decoder: opens a source and seeks it; its rate and duration come from readInfo. */
class Decoder : public DecoderClientInterface
{
  public:
    /** Opens the source (a path or another name the concrete decoder understands). */
    virtual bool open(const std::string& source) = 0;
    /** Seeks to a time in seconds. */
    virtual bool seek(float timeSeconds)
    {
        seekTo(timeSeconds);
        return true;
    }

  protected:
    float fps = 0.0f;
    float frameDuration = 0.0f; ///< seconds
    float duration = 0.0f;      ///< seconds
};

} // namespace Video
