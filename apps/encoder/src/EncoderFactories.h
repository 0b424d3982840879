#pragma once

namespace QLN::EncoderApp
{

/** Gives the output-format table the factory of each encoder that is part of the program (through
    registerEncoderFactory). The front ends call it before they build a job; calling it again changes nothing.
 */
void registerEncoderFactories();

} // namespace QLN::EncoderApp
