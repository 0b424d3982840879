#pragma once

namespace QLN::NotificationIcons
{
extern const unsigned char successPng[];
extern const int successPngSize;
extern const unsigned char warningPng[];
extern const int warningPngSize;
extern const unsigned char errorPng[];
extern const int errorPngSize;
} // namespace QLN::NotificationIcons
