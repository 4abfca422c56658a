// The plugin registry: base entries in one chain, each heading the chain of its extensions.
#include "vtrl_framework.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "trace_scope.h"
#include "utils_common.h"
#include "utils_trace.h"
#include "vtrl_status.h"

// Head of the base chain, linked through nextBasePlugin; each base entry heads its own extensions
// through nextExtensionPlugin.
VtrlPluginNode *pPluginRepoRoot = nullptr;

namespace {

// The program's plugins, in their registration order (vtrlSetPlugins).
VtrlPluginEntryPoint gEntryPoints[VTRL_PLUGIN_ENTRY_POINT_COUNT] = {};

// A name field may use all of its bytes without a terminator; compare a terminated copy.
struct BoundedName {
    // Copies every byte and adds a terminator one past the field, so a name filling the whole
    // field compares as exactly that many characters.
    explicit BoundedName(const s8 (&field)[VTRL_PLUGIN_NAME_SIZE])
    {
        memcpy(text, field, VTRL_PLUGIN_NAME_SIZE);
        text[VTRL_PLUGIN_NAME_SIZE] = '\0';
    }
    s8 text[VTRL_PLUGIN_NAME_SIZE + 1];
};

VTRL_BOOL namesEqual(const s8 (&a)[VTRL_PLUGIN_NAME_SIZE], const s8 (&b)[VTRL_PLUGIN_NAME_SIZE])
{
    BoundedName left(a), right(b);
    return UtilsStrCompare(left.text, right.text) == 0 ? VTRL_TRUE : VTRL_FALSE;
}

// Zeroed, so a null ctx gives an empty entry with no links; otherwise the record is copied by
// assignment and the node takes over its EPSF pointer.
VtrlPluginNode *newNode(const VtrlPluginContext *ctx)
{
    auto *node = static_cast<VtrlPluginNode *>(calloc(1, sizeof(VtrlPluginNode)));
    if (node && ctx) node->pluginContext = *ctx;
    return node;
}

void freeNode(VtrlPluginNode *node)
{
    // A node owns its EPSF table, so freeing the node frees the table as well.
    free(node->pluginContext.EPSF);
    free(node);
}

// A node is empty when the first byte of its name is zero.
bool isEmpty(VtrlPluginNode *node) { return isPluginEmpty(&node->pluginContext) == VTRL_TRUE; }

// An empty entry that still heads extensions stands for a base that has not registered.
bool isPlaceholderFor(VtrlPluginNode *node, VtrlPluginContext *ext)
{
    // Only the first extension's base name is compared.
    return isEmpty(node) && node->nextExtensionPlugin &&
           extensionBelongstoSameBase(ext, &node->nextExtensionPlugin->pluginContext);
}

// The base entry an extension hangs under: its base by name, an empty entry without extensions,
// or a placeholder whose extensions name the same base.
VtrlPluginNode *findEntryForExtension(VtrlPluginContext *ext)
{
    // The first fit in chain order wins: an empty entry without extensions that comes before the
    // extension's named base receives the extension. Null when nothing fits.
    for (VtrlPluginNode *node = pPluginRepoRoot; node; node = node->nextBasePlugin) {
        if (extensionBelongstoBase(ext, &node->pluginContext) || isPlaceholderFor(node, ext)) return node;
        if (isEmpty(node) && !node->nextExtensionPlugin) return node;
    }
    return nullptr;
}

void unlinkBase(VtrlPluginNode *node)
{
    // Leaves the node's extensions attached and does not free it.
    for (VtrlPluginNode **link = &pPluginRepoRoot; *link; link = &(*link)->nextBasePlugin) {
        if (*link == node) {
            *link = node->nextBasePlugin;
            return;
        }
    }
}

bool isLinkedBase(const VtrlPluginNode *node)
{
    // Null is never linked, so the cleanup can test a next pointer that ran off the chain's end.
    for (VtrlPluginNode *it = pPluginRepoRoot; it; it = it->nextBasePlugin)
        if (it == node) return true;
    return false;
}

bool registryHolds(const void *epsf)
{
    // Matches by pointer identity across every base and extension node.
    for (VtrlPluginNode *base = pPluginRepoRoot; base; base = base->nextBasePlugin)
        for (VtrlPluginNode *it = base; it; it = it->nextExtensionPlugin)
            if (it->pluginContext.EPSF == epsf) return true;
    return false;
}

// One extension's introduction in one direction: `to` learns about `about`.
VTRL_STATUS introduce(VtrlPluginNode *to, VtrlPluginNode *about)
{
    VTMIRegisterPlugin registerPlugin = to->pluginContext.pluginHdl.vtmiRegisterPlugin;
    // A plugin without a registration slot is treated as having accepted.
    if (!registerPlugin) return VTRL_STATUS_SUCCESS;
    VTRL_STATUS status = registerPlugin(about->pluginContext);
    if (status != VTRL_STATUS_SUCCESS)
        UtilsTraceFunction(LEVEL_DEBUG, "vtmiRegisterPlugin of plugin %s failed with status: 0x%x",
                           BoundedName(to->pluginContext.pluginName).text, static_cast<unsigned>(status));
    return status;
}

void deregister(VtrlPluginNode *node)
{
    // A plugin without the slot is skipped.
    if (VTMIDeregisterPlugin deregisterPlugin = node->pluginContext.pluginHdl.vtmiDeregisterPlugin) deregisterPlugin();
}

}  // namespace

// ---- Predicates ----

VTRL_BOOL isPluginEmpty(VtrlPluginContext *ctx)
{
    // A null record counts as empty.
    return !ctx || ctx->pluginName[0] == '\0' ? VTRL_TRUE : VTRL_FALSE;
}

VTRL_BOOL isPluginsSame(VtrlPluginContext *ctx1, VtrlPluginContext *ctx2)
{
    if (!ctx1 || !ctx2) return VTRL_FALSE;
    // Plugins are the same when their names match; nothing else in the record is compared.
    return namesEqual(ctx1->pluginName, ctx2->pluginName);
}

VTRL_BOOL extensionBelongstoBase(VtrlPluginContext *extCtx, VtrlPluginContext *baseCtx)
{
    if (!extCtx || !baseCtx) return VTRL_FALSE;
    return namesEqual(extCtx->basePluginName, baseCtx->pluginName);
}

VTRL_BOOL extensionBelongstoSameBase(VtrlPluginContext *extCtx1, VtrlPluginContext *extCtx2)
{
    if (!extCtx1 || !extCtx2) return VTRL_FALSE;
    return namesEqual(extCtx1->basePluginName, extCtx2->basePluginName);
}

// ---- Adding and removing ----

VTRL_STATUS vtrlFrameworkAddBasePlugin(VtrlPluginContext *pluginContext)
{
    if (!pluginContext) return VTRL_STATUS_INVALID_PARAMETER;
    VtrlPluginNode **link = &pPluginRepoRoot;
    for (; *link; link = &(*link)->nextBasePlugin) {
        VtrlPluginNode *node = *link;
        // Only empty entries are reused; a base already registered under the same name is not
        // searched for, so registering it again appends a second entry.
        if (!isEmpty(node)) continue;
        // The first empty entry that has no extensions, or whose first extension names this plugin
        // as its base, is filled in place.
        if (!node->nextExtensionPlugin ||
            extensionBelongstoBase(&node->nextExtensionPlugin->pluginContext, pluginContext)) {
            // Only the record: the entry keeps its place and its extensions.
            node->pluginContext = *pluginContext;
            return VTRL_STATUS_SUCCESS;
        }
    }
    // No entry fit: link now points at the chain's terminating null, so the new node goes last.
    VtrlPluginNode *node = newNode(pluginContext);
    if (!node) return VTRL_STATUS_INSUFFICIENT_MEMORY;
    *link = node;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS vtrlFrameworkAddExtensionPlugin(VtrlPluginContext *pluginContext)
{
    if (!pluginContext) return VTRL_STATUS_INVALID_PARAMETER;
    // Without any base entry the extension is not stored, yet success is returned; under
    // initializePlugins its table is then freed because the registry does not hold it.
    if (!pPluginRepoRoot) return VTRL_STATUS_SUCCESS;  // a base plugin registers first

    VtrlPluginNode *extension = newNode(pluginContext);
    if (!extension) return VTRL_STATUS_INSUFFICIENT_MEMORY;
    // With no fitting entry a new empty placeholder is appended to the base chain, so a base
    // registered later can fill it.
    VtrlPluginNode *base = findEntryForExtension(pluginContext);
    if (!base) {
        base = newNode(nullptr);
        if (!base) {
            // free rather than freeNode: the node shares the caller's table pointer, which the
            // caller still owns.
            free(extension);
            return VTRL_STATUS_INSUFFICIENT_MEMORY;
        }
        VtrlPluginNode **end = &pPluginRepoRoot;
        while (*end) end = &(*end)->nextBasePlugin;
        *end = base;
    }
    // Appended at the end, keeping the extensions in registration order.
    VtrlPluginNode **end = &base->nextExtensionPlugin;
    while (*end) end = &(*end)->nextExtensionPlugin;
    *end = extension;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS vtrlFrameworkRemoveExtensionPlugin(VtrlPluginContext *pluginContext)
{
    if (!pluginContext) return VTRL_STATUS_INVALID_PARAMETER;
    // Only an entry that actually holds the extension: an unrelated empty entry on the way must
    // neither hide it nor be removed in its stead.
    for (VtrlPluginNode *base = pPluginRepoRoot; base; base = base->nextBasePlugin) {
        if (!extensionBelongstoBase(pluginContext, &base->pluginContext) && !isPlaceholderFor(base, pluginContext))
            continue;
        for (VtrlPluginNode **link = &base->nextExtensionPlugin; *link; link = &(*link)->nextExtensionPlugin) {
            VtrlPluginNode *extension = *link;
            // Extensions are matched by their own name; only the first match is removed.
            if (!isPluginsSame(&extension->pluginContext, pluginContext)) continue;
            *link = extension->nextExtensionPlugin;
            freeNode(extension);
            // An entry left with neither a record nor extensions goes with it.
            if (isEmpty(base) && !base->nextExtensionPlugin) {
                unlinkBase(base);
                freeNode(base);
            }
            return VTRL_STATUS_SUCCESS;
        }
    }
    // An extension not found is not an error.
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS vtrlFrameworkRemoveBasePlugin(VtrlPluginContext *pluginContext)
{
    if (!pluginContext) return VTRL_STATUS_INVALID_PARAMETER;
    for (VtrlPluginNode *node = pPluginRepoRoot; node; node = node->nextBasePlugin) {
        if (!isPluginsSame(&node->pluginContext, pluginContext)) continue;
        // With extensions left, the entry's table is freed and its record zeroed, making it a
        // placeholder that keeps its place so the base can register into it again.
        if (node->nextExtensionPlugin) {
            free(node->pluginContext.EPSF);
            memset(&node->pluginContext, 0, sizeof node->pluginContext);
        } else {
            // Without extensions the entry leaves the chain altogether. Only the first entry with
            // the name is touched, and an unknown name is not an error.
            unlinkBase(node);
            freeNode(node);
        }
        return VTRL_STATUS_SUCCESS;
    }
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS vtrlFrameworkAddPlugin(VtrlPluginContext *pluginContext)
{
    if (!pluginContext) return VTRL_STATUS_INVALID_PARAMETER;
    // Every type other than extension is added as a base.
    return pluginContext->pluginType == VTRL_PLUGIN_TYPE_EXTENSION ? vtrlFrameworkAddExtensionPlugin(pluginContext)
                                                                   : vtrlFrameworkAddBasePlugin(pluginContext);
}

VTRL_STATUS vtrlFrameworkRemovePlugin(VtrlPluginContext *pluginContext)
{
    if (!pluginContext) return VTRL_STATUS_INVALID_PARAMETER;
    return pluginContext->pluginType == VTRL_PLUGIN_TYPE_EXTENSION ? vtrlFrameworkRemoveExtensionPlugin(pluginContext)
                                                                   : vtrlFrameworkRemoveBasePlugin(pluginContext);
}

// ---- Building and emptying ----

VTRL_STATUS vtrlSetPlugins(const VtrlPluginEntryPoint *entryPoints, u32 count)
{
    // More entry points than the table holds are refused; the table is cleared first, so a shorter
    // list leaves the remaining slots null.
    if (!entryPoints || count > VTRL_PLUGIN_ENTRY_POINT_COUNT) return VTRL_STATUS_INVALID_PARAMETER;
    std::fill(std::begin(gEntryPoints), std::end(gEntryPoints), nullptr);
    std::copy(entryPoints, entryPoints + count, gEntryPoints);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS initializePlugins(VTRL_LOG_LEVEL debugLevel, s8 *fileName, VtrlPluginContext *pluginContext)
{
    TraceScope scope(__func__);
    if (!pluginContext) return VTRL_STATUS_INVALID_PARAMETER;
    // Entry points are called in table order; a null slot is skipped.
    for (VtrlPluginEntryPoint entryPoint : gEntryPoints) {
        if (!entryPoint) continue;
        // A fresh record for each plugin: one that fails early must not re-add the previous
        // plugin's record and table.
        memset(pluginContext, 0, sizeof *pluginContext);
        // A failing entry point is only traced; if it still filled in a name, its record is added
        // like any other.
        VTRL_STATUS status = entryPoint(debugLevel, fileName, pluginContext);
        if (status != VTRL_STATUS_SUCCESS)
            UtilsTraceFunction(LEVEL_DEBUG, "plugin entry point for %s returned 0x%x",
                               BoundedName(pluginContext->pluginName).text, static_cast<unsigned>(status));
        // A nameless record is dropped, and its table with it.
        if (isPluginEmpty(pluginContext)) {
            free(pluginContext->EPSF);
            continue;
        }
        status = vtrlFrameworkAddPlugin(pluginContext);
        // The registry owns a table it took; one it did not take (a failed addition, an extension
        // with no base registered) would otherwise be lost.
        if (pluginContext->EPSF && !registryHolds(pluginContext->EPSF)) free(pluginContext->EPSF);
        // The record no longer points at a table, whether the registry took it or it was just
        // freed.
        pluginContext->EPSF = nullptr;
        if (status != VTRL_STATUS_SUCCESS) {
            UtilsTraceFunction(LEVEL_DEBUG, "vtrlFrameworkAddPlugin failed with status: 0x%x", static_cast<unsigned>(status));
            // One failed addition empties the whole registry, deregistering the plugins already
            // added.
            vtrlFrameworkCleanup();
            return status;
        }
    }
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS vtrlFrameworkInit(VTRL_LOG_LEVEL debugLevel, s8 *fileName)
{
    TraceScope scope(__func__);
    // Reused as scratch for every plugin; the registry keeps copies, never this record.
    VtrlPluginContext record;
    // A registration that failed has emptied the registry: no plugin serves anything, and the
    // caller must hear so.
    VTRL_STATUS status = initializePlugins(debugLevel, fileName, &record);
    if (status != VTRL_STATUS_SUCCESS) return status;
    // Each base and each of its extensions are introduced both ways, the base learning of the
    // extension first; any refusal tears the registry down.
    for (VtrlPluginNode *base = pPluginRepoRoot; base; base = base->nextBasePlugin) {
        for (VtrlPluginNode *extension = base->nextExtensionPlugin; extension;
             extension = extension->nextExtensionPlugin) {
            status = introduce(base, extension);
            if (status == VTRL_STATUS_SUCCESS) status = introduce(extension, base);
            if (status != VTRL_STATUS_SUCCESS) {
                vtrlFrameworkCleanup();
                return status;
            }
        }
    }
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS vtrlFrameworkCleanup()
{
    TraceScope scope(__func__);
    VtrlPluginNode *base = pPluginRepoRoot;
    while (base) {
        // Taken first: the entry is freed below.
        VtrlPluginNode *nextBase = base->nextBasePlugin;
        // Extensions go first, each deregistered before its node is freed, while the base entry is
        // still linked.
        while (isLinkedBase(base) && base->nextExtensionPlugin) {
            VtrlPluginNode *extension = base->nextExtensionPlugin;
            deregister(extension);
            // A plugin may have changed the registry while deregistering: look again.
            if (!isLinkedBase(base) || base->nextExtensionPlugin != extension) continue;
            base->nextExtensionPlugin = extension->nextExtensionPlugin;
            freeNode(extension);
        }
        if (isLinkedBase(base)) {
            // The base is deregistered only after all its extensions, and freed only if it is
            // still linked afterwards.
            deregister(base);
            if (isLinkedBase(base)) {
                // Re-read after deregistering, which may have changed the chain.
                nextBase = base->nextBasePlugin;
                unlinkBase(base);
                freeNode(base);
            }
        }
        // A next entry that is gone, or the chain's end, restarts from the root, so the loop ends
        // only when the registry is empty. Example: with A then B, A leads to B, B's null next
        // leads to the root, now null, and the loop stops.
        base = isLinkedBase(nextBase) ? nextBase : pPluginRepoRoot;
    }
    return VTRL_STATUS_SUCCESS;
}
