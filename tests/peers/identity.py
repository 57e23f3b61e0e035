#!/usr/bin/python3
"""Stand-in for the organisation's identity service (user pool and identity
pool), for tests on loopback only.

Speaks the JSON protocol of the user-pool and identity-pool services: POST /
with "X-Amz-Target: AWSCognitoIdentityProviderService.<Op>" or
"AWSCognitoIdentityService.<Op>" and an application/x-amz-json-1.1 body.
Failures answer 400 with {"__type": <name>, "message": <text>} and the
x-amzn-ErrorType header, as the real service does.

User pool:
  InitiateAuth USER_SRP_AUTH (SRP_A)   -> PASSWORD_VERIFIER (SALT, SRP_B,
                                          SECRET_BLOCK, USER_ID_FOR_SRP)
  InitiateAuth REFRESH_TOKEN_AUTH, GetTokensFromRefreshToken -> new tokens
  RespondToAuthChallenge PASSWORD_VERIFIER: the client's HMAC signature is
      checked with the SRP-6a session key (3072-bit group, g = 2, HKDF
      "Caldera Derived Key"); then tokens, NEW_PASSWORD_REQUIRED or the
      user's MFA challenge
  RespondToAuthChallenge NEW_PASSWORD_REQUIRED / SOFTWARE_TOKEN_MFA /
      SMS_MFA / EMAIL_OTP
  ForgotPassword, ConfirmForgotPassword, GetUser, GlobalSignOut, RevokeToken
Identity pool: GetId, GetCredentialsForIdentity (the Logins entry must hold
an ID token this peer issued).

Tokens are JWTs signed with HS256 under a key of this process; the ID token
carries "sub", "cognito:username", "cognito:groups" (when the user has any)
and "email".

Users: --users FILE, a JSON list of {"username", "password", "groups"
(list), "email", "status" ("CONFIRMED", "FORCE_CHANGE_PASSWORD",
"RESET_REQUIRED"), "mfa" (challenge name, optional), "mfa_code"}. Without it
one user "alice" / "Correct#Horse1" in the groups acme-users and beta-users.

Switches:
  --pool-id ID         the user pool id (default eu-west-2_TestPool1)
  --client-id ID       the only app client id accepted (default test-client)
  --reset-code CODE    the code ForgotPassword "sends" (default 123456)
  --expire-codes       every reset code is already expired (ExpiredCodeException)
  --token-ttl SECONDS  lifetime of ID and access tokens (default 3600)
  --fail OP=NAME       answer every call of OP with the error NAME (repeatable)

Writes "LISTENING <port>" first; logs one JSON line per request to --log:
{"target", "body", "status", "error" (name or null)}. Passwords, SRP values
and tokens are logged as "***".
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import secrets
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# The 3072-bit MODP group of RFC 3526, as the user pool's SRP uses it.
N_HEX = (
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3D"
    "C2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D"
    "670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9"
    "DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64"
    "ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
    "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6B"
    "F12FFA06D98A0864D87602733EC86A64521F2B18177B200C"
    "BBE117577A615D6C770988C0BAD946E208E24FA074E5AB31"
    "43DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF"
)
N = int(N_HEX, 16)
G = 2
INFO = b"Caldera Derived Key\x01"
SECRET_FIELDS = {
    "PASSWORD", "NEW_PASSWORD", "SRP_A", "PASSWORD_CLAIM_SIGNATURE",
    "PASSWORD_CLAIM_SECRET_BLOCK", "AccessToken", "RefreshToken", "Token",
    "Password", "Session", "Logins", "IdToken", "REFRESH_TOKEN",
}

DEFAULT_USERS = [{
    "username": "alice", "password": "Correct#Horse1",
    "groups": ["acme-users", "beta-users"], "email": "alice@example.test",
}]


# --- SRP-6a as the user pool computes it -----------------------------------

def pad_hex(n):
    """Hex of n, even length, with a leading 00 when the top bit is set, so
    that both sides hash the same bytes."""
    h = format(n, "x")
    if len(h) % 2:
        h = "0" + h
    if h[0] in "89abcdef":
        h = "00" + h
    return h


def hash_hex(hex_text):
    return hashlib.sha256(bytes.fromhex(hex_text)).hexdigest()


K = int(hash_hex(pad_hex(N) + pad_hex(G)), 16)


def password_x(pool_name, user_id, password, salt):
    inner = hashlib.sha256(f"{pool_name}{user_id}:{password}".encode()).hexdigest()
    return int(hash_hex(pad_hex(salt) + inner), 16)


def hkdf16(ikm, salt):
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    return hmac.new(prk, INFO, hashlib.sha256).digest()[:16]


def claim_signature(key, pool_name, user_id, secret_block, timestamp):
    msg = pool_name.encode() + user_id.encode() + secret_block + timestamp.encode()
    return base64.b64encode(hmac.new(key, msg, hashlib.sha256).digest()).decode()


# --- tokens ----------------------------------------------------------------

def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class ServiceError(Exception):
    def __init__(self, name, message):
        super().__init__(message)
        self.name = name
        self.message = message


class Pool:
    def __init__(self, args, users):
        self.args = args
        self.pool_name = args.pool_id.split("_", 1)[1] if "_" in args.pool_id else args.pool_id
        self.region = args.pool_id.split("_", 1)[0]
        self.issuer = f"https://cognito-idp.{self.region}.amazonaws.com/{args.pool_id}"
        self.key = secrets.token_bytes(32)
        self.lock = threading.Lock()
        self.users = {}
        for u in users:
            self.users[u["username"]] = {
                "username": u["username"],
                "password": u["password"],
                "groups": list(u.get("groups", [])),
                "email": u.get("email"),
                "status": u.get("status", "CONFIRMED"),
                "mfa": u.get("mfa"),
                "mfa_code": u.get("mfa_code", "654321"),
                "sub": u.get("sub", str(uuid.uuid5(uuid.NAMESPACE_DNS, u["username"]))),
            }
        self.srp = {}        # secret block -> pending SRP state
        self.sessions = {}   # challenge session -> username
        self.refresh = {}    # refresh token -> (username, origin jti)
        self.revoked = set() # origin jtis no longer valid
        self.codes = {}      # username -> reset code
        self.identities = {} # sub -> identity id

    # tokens
    def sign(self, claims):
        head = b64url(json.dumps({"alg": "HS256", "typ": "JWT", "kid": "peer"}).encode())
        body = b64url(json.dumps(claims, separators=(",", ":")).encode())
        sig = hmac.new(self.key, f"{head}.{body}".encode(), hashlib.sha256).digest()
        return f"{head}.{body}.{b64url(sig)}"

    def verify(self, token, use):
        try:
            head, body, sig = token.split(".")
            want = hmac.new(self.key, f"{head}.{body}".encode(), hashlib.sha256).digest()
            if not hmac.compare_digest(want, b64url_decode(sig)):
                raise ValueError
            claims = json.loads(b64url_decode(body))
        except (ValueError, AttributeError):
            raise ServiceError("NotAuthorizedException", "Invalid token.")
        if claims.get("token_use") != use:
            raise ServiceError("NotAuthorizedException", "Invalid token use.")
        if claims.get("exp", 0) < time.time():
            raise ServiceError("NotAuthorizedException", "Access Token has expired")
        if claims.get("origin_jti") in self.revoked:
            raise ServiceError("NotAuthorizedException", "Access Token has been revoked")
        return claims

    def tokens(self, user, origin=None, with_refresh=True):
        now = int(time.time())
        origin = origin or str(uuid.uuid4())
        ttl = self.args.token_ttl
        id_claims = {
            "sub": user["sub"], "cognito:username": user["username"], "iss": self.issuer,
            "aud": self.args.client_id, "token_use": "id", "auth_time": now,
            "iat": now, "exp": now + ttl, "jti": str(uuid.uuid4()), "origin_jti": origin,
        }
        if user["groups"]:
            id_claims["cognito:groups"] = user["groups"]
        if user["email"]:
            id_claims["email"] = user["email"]
        access_claims = {
            "sub": user["sub"], "username": user["username"], "iss": self.issuer,
            "client_id": self.args.client_id, "token_use": "access",
            "scope": "aws.cognito.signin.user.admin", "auth_time": now,
            "iat": now, "exp": now + ttl, "jti": str(uuid.uuid4()), "origin_jti": origin,
        }
        result = {
            "AccessToken": self.sign(access_claims), "IdToken": self.sign(id_claims),
            "ExpiresIn": ttl, "TokenType": "Bearer",
        }
        if with_refresh:
            refresh = secrets.token_urlsafe(48)
            self.refresh[refresh] = (user["username"], origin)
            result["RefreshToken"] = refresh
        return {"AuthenticationResult": result, "ChallengeParameters": {}}

    # helpers
    def check_client(self, body):
        if body.get("ClientId") != self.args.client_id:
            raise ServiceError("ResourceNotFoundException", "User pool client does not exist.")

    def user(self, name):
        u = self.users.get(name or "")
        if u is None:
            raise ServiceError("UserNotFoundException", "User does not exist.")
        return u

    def challenge(self, user, name, params):
        session = secrets.token_urlsafe(32)
        self.sessions[session] = (user["username"], name)
        return {"ChallengeName": name, "Session": session, "ChallengeParameters": params}

    def after_password(self, user):
        if user["status"] == "FORCE_CHANGE_PASSWORD":
            attrs = {"email": user["email"]} if user["email"] else {}
            return self.challenge(user, "NEW_PASSWORD_REQUIRED", {
                "USER_ID_FOR_SRP": user["username"],
                "userAttributes": json.dumps(attrs), "requiredAttributes": "[]",
            })
        if user["mfa"]:
            params = {"USER_ID_FOR_SRP": user["username"]}
            if user["mfa"] == "SMS_MFA":
                params.update(CODE_DELIVERY_DELIVERY_MEDIUM="SMS", CODE_DELIVERY_DESTINATION="+*******1234")
            if user["mfa"] == "EMAIL_OTP":
                params.update(CODE_DELIVERY_DELIVERY_MEDIUM="EMAIL", CODE_DELIVERY_DESTINATION="a***@e***")
            return self.challenge(user, user["mfa"], params)
        return self.tokens(user)

    # operations
    def InitiateAuth(self, body):
        self.check_client(body)
        flow = body.get("AuthFlow")
        params = body.get("AuthParameters") or {}
        if flow == "REFRESH_TOKEN_AUTH" or flow == "REFRESH_TOKEN":
            return self.refresh_tokens(params.get("REFRESH_TOKEN"))
        if flow != "USER_SRP_AUTH":
            raise ServiceError("InvalidParameterException", f"Unsupported AuthFlow {flow}.")
        user = self.user(params.get("USERNAME"))
        if user["status"] == "RESET_REQUIRED":
            raise ServiceError("PasswordResetRequiredException", "Password reset required for the user")
        try:
            a_pub = int(params.get("SRP_A", ""), 16)
        except ValueError:
            raise ServiceError("InvalidParameterException", "SRP_A is not a hex number.")
        if a_pub % N == 0:
            raise ServiceError("InvalidParameterException", "SRP_A is not valid.")
        salt = int.from_bytes(secrets.token_bytes(16), "big")
        x = password_x(self.pool_name, user["username"], user["password"], salt)
        v = pow(G, x, N)
        b = int.from_bytes(secrets.token_bytes(128), "big")
        b_pub = (K * v + pow(G, b, N)) % N
        u = int(hash_hex(pad_hex(a_pub) + pad_hex(b_pub)), 16)
        if u == 0:
            raise ServiceError("InvalidParameterException", "SRP_A is not valid.")
        s = pow(a_pub * pow(v, u, N) % N, b, N)
        key = hkdf16(bytes.fromhex(pad_hex(s)), bytes.fromhex(pad_hex(u)))
        block = secrets.token_bytes(64)
        block_b64 = base64.b64encode(block).decode()
        self.srp[block_b64] = {"username": user["username"], "key": key, "block": block}
        return {
            "ChallengeName": "PASSWORD_VERIFIER",
            "ChallengeParameters": {
                "SALT": format(salt, "x"), "SRP_B": format(b_pub, "x"),
                "SECRET_BLOCK": block_b64, "USER_ID_FOR_SRP": user["username"],
                "USERNAME": user["username"],
            },
        }

    def GetTokensFromRefreshToken(self, body):
        self.check_client(body)
        return self.refresh_tokens(body.get("RefreshToken"))

    def refresh_tokens(self, token):
        entry = self.refresh.get(token or "")
        if entry is None or entry[1] in self.revoked:
            raise ServiceError("NotAuthorizedException", "Invalid Refresh Token")
        out = self.tokens(self.user(entry[0]), origin=entry[1], with_refresh=False)
        return {"AuthenticationResult": out["AuthenticationResult"]}

    def RespondToAuthChallenge(self, body):
        self.check_client(body)
        name = body.get("ChallengeName")
        resp = body.get("ChallengeResponses") or {}
        if name == "PASSWORD_VERIFIER":
            state = self.srp.pop(resp.get("PASSWORD_CLAIM_SECRET_BLOCK", ""), None)
            if state is None or resp.get("USERNAME") != state["username"]:
                raise ServiceError("NotAuthorizedException", "Incorrect username or password.")
            want = claim_signature(state["key"], self.pool_name, state["username"],
                                   state["block"], resp.get("TIMESTAMP", ""))
            if not hmac.compare_digest(want, resp.get("PASSWORD_CLAIM_SIGNATURE", "")):
                raise ServiceError("NotAuthorizedException", "Incorrect username or password.")
            return self.after_password(self.user(state["username"]))
        pending = self.sessions.pop(body.get("Session") or "", None)
        if pending is None or pending[1] != name:
            raise ServiceError("NotAuthorizedException", "Invalid session for the user, session is expired.")
        user = self.user(pending[0])
        if name == "NEW_PASSWORD_REQUIRED":
            new = resp.get("NEW_PASSWORD") or ""
            if not acceptable_password(new):
                # The challenge stays open for another attempt.
                self.sessions[body["Session"]] = pending
                raise ServiceError("InvalidPasswordException", "Password does not conform to policy.")
            user["password"] = new
            user["status"] = "CONFIRMED"
            return self.after_password(user)
        code_key = {"SOFTWARE_TOKEN_MFA": "SOFTWARE_TOKEN_MFA_CODE", "SMS_MFA": "SMS_MFA_CODE",
                    "EMAIL_OTP": "EMAIL_OTP_CODE"}.get(name)
        if code_key is None:
            raise ServiceError("InvalidParameterException", f"Unsupported challenge {name}.")
        if resp.get(code_key) != user["mfa_code"]:
            raise ServiceError("CodeMismatchException", "Invalid code received for user")
        return self.tokens(user)

    def ForgotPassword(self, body):
        self.check_client(body)
        user = self.user(body.get("Username"))
        self.codes[user["username"]] = self.args.reset_code
        return {"CodeDeliveryDetails": {"AttributeName": "email", "DeliveryMedium": "EMAIL",
                                        "Destination": mask(user["email"] or "")}}

    def ConfirmForgotPassword(self, body):
        self.check_client(body)
        user = self.user(body.get("Username"))
        code = self.codes.get(user["username"])
        if code is None or body.get("ConfirmationCode") != code:
            raise ServiceError("CodeMismatchException", "Invalid verification code provided, please try again.")
        if self.args.expire_codes:
            raise ServiceError("ExpiredCodeException", "Invalid code provided, please request a code again.")
        if not acceptable_password(body.get("Password") or ""):
            raise ServiceError("InvalidPasswordException", "Password does not conform to policy.")
        user["password"] = body["Password"]
        user["status"] = "CONFIRMED"
        del self.codes[user["username"]]
        return {}

    def GetUser(self, body):
        claims = self.verify(body.get("AccessToken") or "", "access")
        user = self.user(claims["username"])
        attrs = [{"Name": "sub", "Value": user["sub"]}]
        if user["email"]:
            attrs.append({"Name": "email", "Value": user["email"]})
        return {"Username": user["username"], "UserAttributes": attrs}

    def GlobalSignOut(self, body):
        claims = self.verify(body.get("AccessToken") or "", "access")
        for token, (name, origin) in list(self.refresh.items()):
            if name == claims["username"]:
                self.revoked.add(origin)
                del self.refresh[token]
        return {}

    def RevokeToken(self, body):
        self.check_client(body)
        entry = self.refresh.pop(body.get("Token") or "", None)
        if entry is not None:
            self.revoked.add(entry[1])
        return {}

    # identity pool
    def GetId(self, body):
        sub = self.login_sub(body)
        with_id = self.identities.setdefault(sub, f"{self.region}:{uuid.uuid5(uuid.NAMESPACE_URL, sub)}")
        return {"IdentityId": with_id}

    def GetCredentialsForIdentity(self, body):
        sub = self.login_sub(body)
        if self.identities.get(sub) != body.get("IdentityId"):
            raise ServiceError("NotAuthorizedException", "Invalid identity for these logins.")
        return {"IdentityId": body["IdentityId"], "Credentials": {
            "AccessKeyId": "ASIA" + secrets.token_hex(8).upper(),
            "SecretKey": secrets.token_urlsafe(30),
            "SessionToken": secrets.token_urlsafe(60),
            "Expiration": int(time.time()) + 3600,
        }}

    def login_sub(self, body):
        token = (body.get("Logins") or {}).get(f"cognito-idp.{self.region}.amazonaws.com/{self.args.pool_id}")
        if not token:
            raise ServiceError("NotAuthorizedException", "Unauthenticated access is not supported for this identity pool.")
        return self.verify(token, "id")["sub"]


def acceptable_password(p):
    return (len(p) >= 8 and any(c.isupper() for c in p) and any(c.islower() for c in p)
            and any(c.isdigit() for c in p) and any(not c.isalnum() for c in p))


def mask(email):
    local, _, domain = email.partition("@")
    return f"{local[:1]}***@{domain[:1]}***" if domain else "***"


def scrub(value):
    if isinstance(value, dict):
        return {k: ("***" if k in SECRET_FIELDS else scrub(v)) for k, v in value.items()}
    if isinstance(value, list):
        return [scrub(v) for v in value]
    return value


def make_handler(pool, log_file, fails):
    log_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def cors(self):
            self.send_header("Access-Control-Allow-Origin", self.headers.get("Origin") or "*")
            self.send_header("Access-Control-Allow-Headers", "*")
            self.send_header("Access-Control-Allow-Methods", "POST, OPTIONS")
            self.send_header("Access-Control-Expose-Headers", "x-amzn-errortype, x-amzn-requestid")

        def do_OPTIONS(self):
            if log_file:
                entry = {"target": "OPTIONS", "body": None, "status": 204, "error": None}
                with log_lock:
                    log_file.write(json.dumps(entry) + "\n")
                    log_file.flush()
            self.send_response(204)
            self.cors()
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length)
            target = self.headers.get("X-Amz-Target", "")
            service, _, op = target.partition(".")
            error = None
            try:
                body = json.loads(raw or b"{}")
            except ValueError:
                body = None
            try:
                if not isinstance(body, dict):
                    raise ServiceError("SerializationException", "Request body is not a JSON object.")
                if service not in ("AWSCognitoIdentityProviderService", "AWSCognitoIdentityService"):
                    raise ServiceError("UnknownOperationException", f"Unknown target {target}.")
                if op in fails:
                    raise ServiceError(fails[op], f"{fails[op]} (injected)")
                fn = getattr(pool, op, None) if op[:1].isupper() else None
                if fn is None:
                    raise ServiceError("UnknownOperationException", f"Unknown operation {op}.")
                with pool.lock:
                    reply = fn(body)
                status = 200
            except ServiceError as e:
                error = e.name
                reply = {"__type": e.name, "message": e.message}
                status = 400
            data = json.dumps(reply).encode()
            if log_file:
                entry = {"target": target, "body": scrub(body), "status": status, "error": error}
                with log_lock:
                    log_file.write(json.dumps(entry) + "\n")
                    log_file.flush()
            self.send_response(status)
            self.cors()
            self.send_header("Content-Type", "application/x-amz-json-1.1")
            self.send_header("x-amzn-RequestId", str(uuid.uuid4()))
            if error:
                self.send_header("x-amzn-ErrorType", error)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    return Handler


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--log")
    ap.add_argument("--users")
    ap.add_argument("--pool-id", default="eu-west-2_TestPool1")
    ap.add_argument("--client-id", default="test-client")
    ap.add_argument("--reset-code", default="123456")
    ap.add_argument("--expire-codes", action="store_true")
    ap.add_argument("--token-ttl", type=int, default=3600)
    ap.add_argument("--fail", action="append", default=[], metavar="OP=NAME")
    args = ap.parse_args()
    users = DEFAULT_USERS
    if args.users:
        with open(args.users, encoding="utf-8") as f:
            users = json.load(f)
    fails = {}
    for item in args.fail:
        op, sep, name = item.partition("=")
        if not sep or not name:
            ap.error(f"--fail wants OP=NAME, got {item!r}")
        fails[op] = name
    log_file = open(args.log, "a", encoding="utf-8") if args.log else None
    pool = Pool(args, users)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(pool, log_file, fails))
    print(f"LISTENING {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
