// The image check keyed for the rebuild: kind, layer and subject, which an image and its rebuild
// share where byte offsets and sizes differ.
#include "app/rebuild_check.h"

#include <string>
#include <utility>

#include "report/image_check.h"

std::vector<CheckedProblem> check_rebuilt_image(std::FILE* image, const char* image_name,
                                                const std::array<bool, 2>& udf)
{
    ImageCheckScope scope;
    scope.udf[0] = udf[0];
    scope.udf[1] = udf[1];
    std::vector<CheckedProblem> checked;
    for (ImageProblem& problem : check_image(image, image_name, scope)) {
        // Kind and layer are numbers ahead of the first line end: the subject behind them is
        // compared whole.
        std::string key = std::to_string(int(problem.kind)) + '\n' + std::to_string(problem.layer) +
                          '\n' + problem.subject;
        checked.push_back(
            {std::move(problem.line), std::move(key), problem.layer, is_udf_problem(problem.kind)});
    }
    return checked;
}
