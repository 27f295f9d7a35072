/*
 * Turns the key=value tokens of one layer line into a map from integer key to Value. Numbers are
 * kept as doubles, with a flag for text that looked like a float. Typed lookups throw when the
 * stored value does not fit the requested type. A later token with the same key replaces an
 * earlier one.
 */
#include "upscaler/layerparams.h"

#include "upscaler/upscalererror.h"

#include <cmath>
#include <cstdlib>

namespace fl {

namespace {

// Succeeds only when strtod consumes the whole text, so '3x' fails. isFloat only records whether
// '.', 'e' or 'E' appears, so '1e3' counts as a float.
bool parseNumber(const std::string &text, double &value, bool &isFloat)
{
    if (text.empty())
        return false;
    isFloat = text.find_first_of(".eE") != std::string::npos;
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

} // namespace

LayerParams LayerParams::parse(const std::vector<std::string> &tokens, const std::string &where)
{
    LayerParams params;
    params.m_where = where;
    for (const std::string &token : tokens) {
        const auto equals = token.find('=');
        // Refuses a token with no '=' or an empty key, and strtol below must consume the whole key
        // text.
        if (equals == std::string::npos || equals == 0)
            throw UpscalerError(where + ": malformed setting '" + token + "'");
        char *end = nullptr;
        const std::string keyText = token.substr(0, equals);
        const long key = std::strtol(keyText.c_str(), &end, 10);
        if (end != keyText.c_str() + keyText.size())
            throw UpscalerError(where + ": malformed setting '" + token + "'");
        const std::string valueText = token.substr(equals + 1);
        Value value;
        // ncnn marks arrays by a key of -23300 minus the real key.
        if (key <= -23300) {
            value.isArray = true;
            std::vector<std::string> parts;
            std::size_t start = 0;
            while (true) {
                const auto comma = valueText.find(',', start);
                // Empty parts are kept, so '2,1,' gives three parts and the empty last one fails
                // parseNumber.
                parts.push_back(valueText.substr(start, comma - start));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            double count = 0;
            bool countIsFloat = false;
            // The first part must be an integer-looking count equal to the number of following
            // parts; '3,1,2,4' passes, while '2,1,2,4' and '3.0,1,2,4' fail.
            if (!parseNumber(parts.front(), count, countIsFloat) || countIsFloat ||
                count != double(parts.size() - 1))
                throw UpscalerError(where + ": malformed array setting '" + token + "'");
            for (std::size_t i = 1; i < parts.size(); ++i) {
                double number = 0;
                bool isFloat = false;
                if (!parseNumber(parts[i], number, isFloat))
                    throw UpscalerError(where + ": malformed array setting '" + token + "'");
                // The array counts as float if any element looks like a float.
                value.isFloat = value.isFloat || isFloat;
                value.numbers.push_back(number);
            }
            params.m_values[int(-key - 23300)] = value;
        } else {
            double number = 0;
            if (!parseNumber(valueText, number, value.isFloat))
                throw UpscalerError(where + ": malformed setting '" + token + "'");
            value.numbers.push_back(number);
            params.m_values[int(key)] = value;
        }
    }
    return params;
}

int LayerParams::intValue(int key, int defaultValue) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return defaultValue;
    const Value &value = it->second;
    // Text such as '3' or '3.0' passes; 2.5 and arrays throw.
    if (value.isArray || value.numbers.size() != 1 ||
        value.numbers[0] != std::floor(value.numbers[0]))
        throw UpscalerError(m_where + ": setting " + std::to_string(key) +
                            " should be a whole number");
    return int(value.numbers[0]);
}

float LayerParams::floatValue(int key, float defaultValue) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return defaultValue;
    const Value &value = it->second;
    // Integer-looking text is accepted too; only arrays are refused.
    if (value.isArray || value.numbers.size() != 1)
        throw UpscalerError(m_where + ": setting " + std::to_string(key) + " should be a number");
    return float(value.numbers[0]);
}

std::vector<int> LayerParams::keys() const
{
    // Keys come out in ascending order because m_values is a std::map, and array keys appear under
    // their real key.
    std::vector<int> result;
    for (const auto &entry : m_values)
        result.push_back(entry.first);
    return result;
}

} // namespace fl
