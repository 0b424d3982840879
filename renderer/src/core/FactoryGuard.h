#pragma once

#include "renderer/CoreError.h"
#include "renderer/Exceptions.h"

#include <memory>
#include <new>

namespace QLN::detail
{

/** Runs make() (which allocates and constructs an engine object) and turns every exception into a
    CoreError. *err is 0 on success whatever it held before; on failure the code is stored and
    null returned. Nothing escapes. */
template <typename Interface, typename Make> Interface* guardedCreate(CoreError* err, Make&& make) noexcept
{
    CoreError code = CoreError::NoError;
    if (err != nullptr)
        *err = code;
    try
    {
        return make();
    }
    catch (const BufferSizeException&)
    {
        code = CoreError::BadBufferSize;
    }
    catch (const SampleRateException&)
    {
        code = CoreError::BadSampleRate;
    }
    catch (const ZeroOrLessException&)
    {
        code = CoreError::ZeroOrLess;
    }
    catch (const std::bad_alloc&)
    {
        code = CoreError::OutOfMemory;
    }
    catch (const BadAmbisonicsFormatException&)
    {
        code = CoreError::BadAmbisonicsFormat;
    }
    catch (const BadSpeakerConfigurationException&)
    {
        code = CoreError::BadSpeakerConfiguration;
    }
    catch (const HrtfTableNotGeneratedException&)
    {
        code = CoreError::HrtfTableNotGenerated;
    }
    catch (...)
    {
        code = CoreError::UnknownError;
    }
    if (err != nullptr)
        *err = code;
    return nullptr;
}

/** The owning-pointer form: empty exactly when the code is not 0. */
template <typename Interface> std::unique_ptr<Interface> wrapOwned(Interface* raw) noexcept
{
    return std::unique_ptr<Interface>(raw);
}

} // namespace QLN::detail
