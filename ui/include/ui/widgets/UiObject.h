#pragma once

#include "ui/parameters/ParameterInfo.h"

namespace QLN
{
class AudioParameter;

// What an editor needs to bind a widget to a plug-in parameter or to fill it from a descriptor.
class UiObject
{
  public:
    virtual ~UiObject() = default;
    // Take label text, range, default, decimals and flags from a descriptor.
    virtual void setParameterInfo(const ParameterInfo& info) = 0;
    // The shown value mapped into 0..1.
    virtual double getNormalisedValue() = 0;
    // Bind to a parameter (null unbinds) and apply its descriptor.
    virtual void attachParameter(AudioParameter* parameter) = 0;
    // Show the bound value without sending any notification.
    virtual void updateFromParameter() = 0;
    // Index of the bound parameter in its processor, -1 when unbound.
    virtual int getParameterIndex() = 0;
};
} // namespace QLN
