#pragma once

namespace QLN::EncoderApp
{

/** Hands the output-format table the factories of the encoders this program is built with (through
    registerEncoderFactory). Safe to call more than once; the program calls it before anything else. */
void registerBuiltInEncoders();

} // namespace QLN::EncoderApp
