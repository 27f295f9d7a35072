#pragma once

#include <map>
#include <string>
#include <vector>

namespace fl {

// The "key=value" settings of one layer line of an ncnn .param file. Keys
// are small integers whose meaning depends on the layer type; values are
// integers, floats or arrays of either ("-233NN=count,v1,v2,...").
class LayerParams
{
public:
    // Parses the tokens after the blob names; throws UpscalerError naming
    // `where` for a malformed token.
    static LayerParams parse(const std::vector<std::string> &tokens, const std::string &where);

    bool has(int key) const { return m_values.count(key) != 0; }
    int intValue(int key, int defaultValue) const;
    float floatValue(int key, float defaultValue) const;
    std::vector<int> keys() const;

private:
    struct Value
    {
        bool isFloat = false;
        bool isArray = false;
        std::vector<double> numbers;
    };
    std::map<int, Value> m_values;
    std::string m_where;
};

} // namespace fl
