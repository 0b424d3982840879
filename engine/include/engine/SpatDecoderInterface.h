#pragma once

#include "engine/Object3D.h"
#include "utils/EventMessage.h"

namespace QLN
{

/** What queue decoders, file decoders and audio objects have in common: focus, volume, events, the
    aux send and a bank of five filter slots. */
class SpatDecoderInterface : public Object3D
{
  public:
    /** The focus acts only while enabled and its off-focus level is below 0 dB; ignoreOrientation
        points it straight ahead instead of along the focus orientation. */
    virtual void setFocusEnabled(bool enabled, bool ignoreOrientation) = 0;
    /** Level clamped to [0, 1] and mapped to level x 24 - 24 dB; the width in degrees. */
    virtual void setFocusShape(float offFocusLevel, float focusWidthDeg) = 0;
    virtual void setOffFocusLevelDecibels(float dB) = 0;
    virtual void setFocusWidthDegrees(float degrees) = 0;
    virtual void setFocusOrientation(const QLQuat& orientation) = 0;
    /** Schedules a volume change now; false when the scheduler's ring is full. */
    virtual bool setVolume(float gain, float rampMs, bool finishRunningRamp) = 0;
    virtual bool setVolumeDecibels(float dB, float rampMs, bool finishRunningRamp) = 0;
    /** The target gain of the first channel. */
    virtual float getVolume() = 0;
    virtual float getVolumeDecibels() = 0;
    /** Events of this source arrive on the engine's event thread. */
    virtual EngineError setEventCallback(EngineEventCallback fn, void* user) = 0;
    /** Set: no aux send; clear: the aux send is active. */
    virtual EngineError setAuxFlag(bool flag) = 0;
    virtual bool getAuxFlag() = 0;
    /** Clamped to [0, 1]; a value that is not a number becomes 0. */
    virtual EngineError setAuxLevel(float level) = 0;
    virtual float getAuxLevel() = 0;
    virtual EngineError enableFilter(int slot, int type) = 0;
    virtual EngineError disableFilter(int slot) = 0;
    virtual EngineError setFilterBypass(int slot, bool bypass) = 0;
    virtual EngineError setFilterParameter(int slot, int param, float value) = 0;
    virtual float getFilterParameter(int slot, int param) = 0;
    virtual bool isFilterEnabled(int slot) = 0;
    virtual bool isFilterBypassed(int slot) = 0;
    virtual int getFilterType(int slot) = 0;
};

} // namespace QLN
