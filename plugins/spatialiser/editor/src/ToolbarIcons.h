#pragma once

// The toolbar icons the editor's views share, drawn on a 24 x 24 grid and filled by the buttons. Each keeps
// the grid's frame so that every icon is scaled alike.

#include <juce_graphics/juce_graphics.h>

namespace QLN::ToolbarIcons
{

/** The outline of `lines` `thickness` wide, with the 24 x 24 frame kept. */
inline juce::Path stroked(const juce::Path& lines, float thickness = 2.0f)
{
    juce::Path p;
    juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(p, lines);
    p.startNewSubPath(0.0f, 0.0f);
    p.startNewSubPath(24.0f, 24.0f);
    return p;
}

/** A small window with an arrow leaving it towards the top right: the video in a window of its own. */
inline juce::Path breakoutIcon()
{
    juce::Path lines;
    lines.startNewSubPath(10.0f, 5.0f);
    lines.lineTo(4.0f, 5.0f);
    lines.lineTo(4.0f, 20.0f);
    lines.lineTo(19.0f, 20.0f);
    lines.lineTo(19.0f, 14.0f);
    lines.startNewSubPath(11.0f, 13.0f);
    lines.lineTo(20.0f, 4.0f);
    lines.startNewSubPath(14.0f, 4.0f);
    lines.lineTo(20.0f, 4.0f);
    lines.lineTo(20.0f, 10.0f);
    return stroked(lines);
}

/** A ring half filled. */
inline juce::Path opacityIcon()
{
    juce::Path ring;
    ring.addEllipse(3.0f, 3.0f, 18.0f, 18.0f);
    auto p = stroked(ring);
    juce::Path half;
    half.addCentredArc(12.0f, 12.0f, 9.0f, 9.0f, 0.0f, 0.0f, juce::MathConstants<float>::pi, true);
    half.closeSubPath();
    p.addPath(half);
    return p;
}

/** A square, divided in nine when withLines. */
inline juce::Path gridIcon(bool withLines)
{
    juce::Path lines;
    lines.addRectangle(3.0f, 3.0f, 18.0f, 18.0f);
    if (withLines)
        for (float v : {9.0f, 15.0f})
        {
            lines.startNewSubPath(v, 3.0f);
            lines.lineTo(v, 21.0f);
            lines.startNewSubPath(3.0f, v);
            lines.lineTo(21.0f, v);
        }
    return stroked(lines, 1.5f);
}

} // namespace QLN::ToolbarIcons
