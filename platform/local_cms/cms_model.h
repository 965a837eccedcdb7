// cms_model.h - the data model's JSON document (the working copy, the flash
// copy, dmctl export/import) and its checks; the types are in
// cms_model_types.h.
#pragma once

#include <cstdint>
#include <string>

#include "cms_model_types.h"

namespace cmslocal {

// The Wi-Fi interface's scalar fields, in document order: each a text
// (with whether it is a secret) or an integer. Parsing, rendering and dmctl's
// paths all walk this one table.
struct TextField {
  const char *name;
  std::string WifiIntf::*member;
  bool secret;
};
struct IntField {
  const char *name;
  int32_t WifiIntf::*member;
};
struct WifiField {
  const TextField *text;  // exactly one of the two is set
  const IntField *integer;
};
extern const WifiField kWifiFields[12];
// Fields added later: a document may leave them out (then their defaults,
// as WifiIntf has them) and a rendering shows them only when not at their
// default, so that a model without them renders as it always did.
extern const WifiField kWifiNewFields[3];

// Band words of a radio ("" only for a model from before bands).
bool isBand(const std::string &band);

// What a device holds before anything was configured.
Model defaultModel();

// Parses and validates a model document. On failure returns false and sets
// *err to a one-line reason that names the place, never a value.
bool modelFromJson(const char *text, Model *out, std::string *err);

// Renders the document; secrets replaced by kSecretMask when maskSecrets.
std::string modelToJson(const Model &m, bool maskSecrets);

// A document as the masked rendering shows it, taken back (dmctl import):
// parsed as modelFromJson does, except that sync.key may hold kSecretMask.
// The result may hold the mask where a secret goes; keepMaskedSecrets must
// resolve it before the model is stored.
bool exportedModelFromJson(const char *text, Model *out, std::string *err);

// A secret shown masked is never taken back as the secret: every kSecretMask
// in m where a secret goes (wpaPsk, a key of keys1 or keys0, sync.key) gets
// the secret `stored` holds at that place. Interfaces are matched by name
// (the n-th of a name with the n-th of it in stored), keys by set and index.
// When stored has no secret there, returns false and sets *err to a line
// that names the place, never a secret.
bool keepMaskedSecrets(Model *m, const Model &stored, std::string *err);

extern const char *const kSecretMask;

// Secured sync settings as the model holds them. A mode is one of the words
// "off", "mixed", "strict". A key is 64 hex digits (either case, stored in
// lower case) or the empty text for none; *out gets the stored form.
bool isSyncMode(const std::string &mode);
bool normaliseSyncKey(const std::string &text, std::string *out);

// Clears a text that may hold a secret before it is released (the model's
// files and renderings carry the Wi-Fi keys).
void wipeText(std::string &s);
// Clears the secrets of a model that is about to be replaced or released.
void wipeModelSecrets(Model &m);

// Largest model document the platform reads, and so the largest it writes:
// a model that would render larger is refused before anything is written.
constexpr size_t kMaxModelBytes = 1u << 20;

// Longest text of each field: what its reader accepts (the Wi-Fi record
// slots of the sync programs less their NUL, an interface name, a MAC text).
// `field` is a document member name ("ssid", "wpaPsk", "keys1", "macAddress",
// ...); 0 for a name that is not a text field.
size_t textLimit(const char *field);

// Every text within its limit; false with "<place>: longer than N
// characters" (the place only, never the value).
bool checkModelTexts(const Model &m, std::string *err);

// The radios and the WPA3 settings hang together: each band a band word,
// each interface on a radio the model has (radio 1 always counts, so that a
// model without a radio object stays valid), mfp 0..2, and for the WPA3
// modes what an access point needs to serve them: "sae" an SAE password or
// pre-shared key and mfp 2, "psk2 sae" a pre-shared key and mfp 1 or 2,
// both the cipher aes.
// false with "<place>: <rule>" (never a value).
bool checkModelRadios(const Model &m, std::string *err);

// The document for a model file, no larger than kMaxModelBytes; false with a
// one-line reason otherwise. (Texts are checked where they enter the model,
// not here: a stored model stays readable and writable as it is.)
bool renderModelFile(const Model &m, std::string *out, std::string *err);

}  // namespace cmslocal
