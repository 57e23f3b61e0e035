/*
 * Each getter loads the whole configuration afresh and returns one field of its api section. Every
 * failure is turned into that field's fixed missing text.
 */
#include "appconfig/endpoints.h"

#include "appconfig/config_file.h"

namespace dv::config {

Result<std::string> kms_endpoint(const AppPaths& paths) {
  auto cfg = load_config(paths);
  if (!cfg || !cfg->api || !cfg->api->kms_endpoint || cfg->api->kms_endpoint->empty())
    return fail(std::string(kms_endpoint_missing));
  return *cfg->api->kms_endpoint;
}

Result<std::string> upload_endpoint(const AppPaths& paths) {
  auto cfg = load_config(paths);
  if (!cfg || !cfg->api || cfg->api->upload_endpoint.empty())
    return fail(std::string(upload_endpoint_missing));
  return cfg->api->upload_endpoint;
}

}  // namespace dv::config
