/*
 * Downloads a small JSON document over HTTPS and turns it into an announcement, or into nothing.
 * fetch makes one blocking transfer and reports failures in its result; evaluate reads that result
 * without any network access. isHttps is applied at both ends: to the address fetched and to the
 * download link handed on.
 */
#include "UpdateCheck.h"

#include <curl/curl.h>

#include <string>

namespace QLN::EncoderApp::UpdateCheck
{
const char* const urlKey = "update_url";
const char* const caFileKey = "update_ca_file";

namespace
{
constexpr size_t maxBody = 64 * 1024;

// Receives the body piece by piece; libcurl takes a return value other than the size offered as a
// failure. The limit is tested before appending, so 65536 bytes in total pass and one more ends
// the transfer.
size_t collect(char* data, size_t size, size_t count, void* user)
{
    auto* body = static_cast<std::string*>(user);
    const size_t n = size * count;
    if (body->size() + n > maxBody)
        return 0; // ends the transfer with an error
    body->append(data, n);
    return n;
}

bool isHttps(const juce::String& link)
{
    // The scheme with its slashes is 8 characters long, so an address with nothing after it is
    // refused.
    return link.startsWithIgnoreCase("https://") && link.length() > 8 &&
           !link.containsAnyOf(juce::String("\r\n\t \"'<>\\`"));
}
} // namespace

double versionNumber(const juce::String& version)
{
    const juce::String digits = version.removeCharacters(".b");
    double number = 0.0;
    if (digits.isNotEmpty() && digits.containsOnly("0123456789"))
        number = digits.getDoubleValue();
    // Brings two-part versions to the scale of three-part ones: "3.4" leaves 34, which becomes 340
    // and so ranks above 331.
    if (number < 100.0)
        number *= 10.0;
    // Ranks a beta below its own release but above the one before: "3.3.1b" gives 330.999, between
    // 330 and 331.
    if (version.containsChar('b'))
        number -= 0.001;
    return number;
}

Fetch fetch(const juce::String& url, const juce::String& caFile, int timeout)
{
    Fetch result;
    if (!isHttps(url))
    {
        result.error = "the update address is not an https: address";
        return result;
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
    {
        result.error = "cannot start a transfer";
        return result;
    }
    // libcurl writes into body and errorText during the transfer, so both must live until the
    // handle is cleaned up.
    std::string body;
    char errorText[CURL_ERROR_SIZE] = {};
    const std::string address = url.toStdString();
    const std::string ca = caFile.toStdString();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost");
    if (!ca.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // Tested before the status, since a body over the limit fails the transfer although the server
    // may have answered 200.
    if (code != CURLE_OK)
    {
        result.error = juce::String(errorText[0] != 0 ? errorText : curl_easy_strerror(code));
        return result;
    }
    if (status < 200 || status > 299)
    {
        result.error = "the server answered " + juce::String(status);
        return result;
    }
    result.ok = true;
    result.body = juce::String::fromUTF8(body.data(), static_cast<int>(body.size()));
    return result;
}

Answer evaluate(const Fetch& fetched, const juce::String& localVersion, bool showIfUpToDate,
                bool showIfFailed)
{
    const Answer failed{"Failed to check for updates", {}, {}};
    if (!fetched.ok)
        return showIfFailed ? failed : Answer{};
    juce::var document;
    // A blank body leaves document void, so the properties below read as empty text and no update
    // is announced; other text that is not a JSON object counts as a failure.
    if (fetched.body.trim().isNotEmpty())
    {
        document = juce::JSON::parse(fetched.body);
        if (document.getDynamicObject() == nullptr)
            return showIfFailed ? failed : Answer{};
    }
    const juce::String remote = document.getProperty("version", juce::var()).toString();
    const juce::String features = document.getProperty("features", juce::var()).toString();
    const juce::String link = document.getProperty("winUrl", juce::var()).toString();
    if (remote.isNotEmpty() && versionNumber(remote) > versionNumber(localVersion))
        return {"Sonodesk v" + remote + " is available to download. You have v" + localVersion + ".\n\n" +
                    features,
                "Download", isHttps(link) ? link : juce::String()};
    if (showIfUpToDate)
        return {"Sonodesk is up to date", "Ok", {}};
    return {};
}
} // namespace QLN::EncoderApp::UpdateCheck
