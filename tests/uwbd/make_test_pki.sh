#!/bin/sh
# Makes the certificates of the broker TLS tests in folder $1 (EC keys: quick to make):
#   ca.pem             the test CA, which uwbd trusts
#   server.pem/.key    the broker, for localhost and 127.0.0.1
#   wrong_host.pem     the broker's key, for another name
#   other_ca.pem       the broker's key, signed by a CA that uwbd does not trust
#   expired.pem        the broker's key, valid for one day in 2020
#   client.pem/.key    uwbd's certificate and key
#   client_locked.key  the same key under the passphrase in client_key_password
#   stranger.key       a key that belongs to no certificate
#   broken.key         not a key
#   passwords          the broker's password file: user uwbd, password in uwbd_password
#   acl                uwbd may use test/gw/#, except test/gw/forbidden
set -eu
cd "$1"
key() { openssl ecparam -name prime256v1 -genkey -noout -out "$1"; }
key ca.key
openssl req -x509 -new -key ca.key -subj /CN=velmora-test-ca -days 30 -out ca.pem
key other_ca.key
openssl req -x509 -new -key other_ca.key -subj /CN=velmora-other-ca -days 30 -out other_ca_root.pem
key server.key
openssl req -new -key server.key -subj /CN=localhost -out server.csr
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >right.ext
printf 'subjectAltName=DNS:broker.elsewhere.test,IP:192.0.2.7\n' >wrong.ext
sign() {  # csr ca ca-key serial extensions out
    openssl x509 -req -in "$1" -CA "$2" -CAkey "$3" -set_serial "$4" -days 30 -extfile "$5" \
        -out "$6" 2>/dev/null
}
sign server.csr ca.pem ca.key 2 right.ext server.pem
sign server.csr ca.pem ca.key 3 wrong.ext wrong_host.pem
sign server.csr other_ca_root.pem other_ca.key 4 right.ext other_ca.pem
# `openssl x509` cannot date a certificate in the past; `openssl ca` can.
mkdir -p ca_db
: >ca_db/index.txt
echo 05 >ca_db/serial
cat >ca.cnf <<CONF
[ca]
default_ca = test_ca
[test_ca]
database = ca_db/index.txt
serial = ca_db/serial
new_certs_dir = ca_db
default_md = sha256
policy = any_name
x509_extensions = server_names
[any_name]
commonName = supplied
[server_names]
subjectAltName = DNS:localhost,IP:127.0.0.1
CONF
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in server.csr -notext \
    -startdate 20200101000000Z -enddate 20200102000000Z -out expired.pem 2>/dev/null
key client.key
openssl req -new -key client.key -subj /CN=uwbd -out client.csr
printf 'extendedKeyUsage=clientAuth\n' >client.ext
sign client.csr ca.pem ca.key 6 client.ext client.pem
printf 'correct horse\n' >client_key_password
openssl ec -in client.key -aes256 -passout pass:'correct horse' -out client_locked.key 2>/dev/null
key stranger.key
printf 'not a key\n' >broken.key
printf 'battery staple\n' >uwbd_password
mosquitto_passwd -c -b passwords uwbd 'battery staple'
printf 'user uwbd\ntopic readwrite test/gw/#\ntopic deny test/gw/forbidden\n' >acl
chmod 600 ./*.key client_key_password uwbd_password
# A broker started as root reads its files as the user it switches to.
chmod 755 .
chmod 644 server.key passwords acl
