// convert: read any supported page file and write it in the kind OUT names.
#include "cli/CliCommand.h"

namespace
{

int Convert(const QStringList& args, TCliContext& ctx)
{
    return CliRunPipeline(TPipeline{}, args, ctx);
}

const TCliCommandRegistrar
    reg("convert", "convert IN OUT | convert IN... -o OUTDIR   rewrite pages in the kind OUT's extension names",
        TCliCommand(Convert));

} // namespace
